#pragma once
// Written next.
