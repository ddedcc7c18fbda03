/* SPDX-License-Identifier: Apache-2.0 */
/* Compiled as C: the public header must be plain C, with the same record layout as in C++. */
#include <stddef.h>

#include "snmp/morv_snmp.h"

/* Gathers the sizes, field offsets and constants that a C compiler sees in the public SNMP header
   into one array, and copies it to the caller's buffer. The position in the array is a value's
   only label, so whoever reads the result must expect this same order. */
size_t MorvSnmpCLayout(size_t* out, size_t room)
{
    const size_t values[] = {
        sizeof(SnmpVarBind),
        offsetof(SnmpVarBind, nameLength),
        offsetof(SnmpVarBind, type),
        offsetof(SnmpVarBind, value),
        offsetof(SnmpVarBind, valueHandle),
        offsetof(SnmpVarBind, valueLength),
        sizeof(SnmpPdu),
        offsetof(SnmpPdu, type),
        offsetof(SnmpPdu, requestId),
        offsetof(SnmpPdu, enterprise),
        offsetof(SnmpPdu, enterpriseLength),
        offsetof(SnmpPdu, agentAddress),
        offsetof(SnmpPdu, timeStamp),
        offsetof(SnmpPdu, varBinds),
        offsetof(SnmpPdu, varBindCount),
        SNMP_ERR_VARBIND,
        SNMP_TYPE_OPAQUE,
        offsetof(SnmpRequestEntry, answered),
        offsetof(SnmpRequestEntry, answerResult),
        offsetof(SnmpRequestEntry, next),
        offsetof(SnmpRequestEntry, bindings),
    };
    size_t n = sizeof values / sizeof values[0];
    /* A short buffer gets the leading values only, and room 0 leaves out untouched. */
    for (size_t i = 0; i < n && i < room; ++i)
        out[i] = values[i];
    /* The full count, not the number copied: with room 10, ten values are written and 21 returned. */
    return n;
}
