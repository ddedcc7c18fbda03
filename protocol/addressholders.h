/* SPDX-License-Identifier: Apache-2.0 */
#pragma once
// Which devices hold which IP address: the one account of shared addresses. A discovery keeps one
// to tell each device report the others it shares its address with (DeviceReport::
// sharesAddressWith), and the window's list keeps one over its rows (listed across discoveries,
// and moved by a set's read-back) for the marks it shows. `Text` is the text type of the keeper:
// std::string in the core, QString in the window, so that neither converts a text per answer.
#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace morv {

template <typename Text>
class AddressHolders {
public:
    // `mac` holds `ip` now, after the holders listed before it.
    void Add(const Text& mac, const Text& ip) { holders_[ip].push_back(mac); }

    // `mac` no longer holds `ip`.
    void Remove(const Text& mac, const Text& ip)
    {
        const auto found = holders_.find(ip);
        if (found == holders_.end())
            return;
        std::vector<Text>& macs = found->second;
        macs.erase(std::remove(macs.begin(), macs.end(), mac), macs.end());
        if (macs.empty())
            holders_.erase(found);
    }

    // `mac` holds `to` now instead of `from`; nothing changes when they are the same.
    void Move(const Text& mac, const Text& from, const Text& to)
    {
        if (from == to)
            return;
        Remove(mac, from);
        Add(mac, to);
    }

    void Clear() { holders_.clear(); }

    // How many hold `ip`.
    size_t Count(const Text& ip) const
    {
        const auto found = holders_.find(ip);
        return found == holders_.end() ? 0 : found->second.size();
    }

    // The holders of `ip` other than `mac`, in the order they came to hold it.
    std::vector<Text> Others(const Text& ip, const Text& mac) const
    {
        std::vector<Text> others;
        if (const auto found = holders_.find(ip); found != holders_.end()) {
            for (const Text& holder : found->second) {
                if (holder != mac)
                    others.push_back(holder);
            }
        }
        return others;
    }

private:
    std::unordered_map<Text, std::vector<Text>> holders_;
};

} // namespace morv
