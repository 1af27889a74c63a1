// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Realistic inputs for the benchmarks: what a modern iPhone's lockdown
// service, installation proxy and asset-metrics message look like in size and
// shape. All values are made up; only their kinds, counts and nesting follow
// real devices.
#include <plist/plist.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

// The default lockdown domain of a modern iPhone: about 130 entries of every
// value kind, with the "AlbumArt" and "ImageSpecifications" arrays of format
// dictionaries. Caller frees.
plist_t makeDefaultDomain();

// The ten named domains loadIPhoneInfo reads after the default one (the
// wireless-lockdown domain once; it is read twice). Caller frees the values.
std::vector<std::pair<std::string, plist_t>> makeNamedDomains();

// One installation-proxy Browse reply listing applications
// [first, first + count), with "Status" "BrowsingApplications" unless `last`,
// then "Complete". Caller frees.
plist_t makeBrowseReply(int first, int count, bool last);

// A binary asset-metrics message with every category the counters read and
// the sub-categories a device reports beside them.
std::string makeAssetMetricsMessage();

// Counts every key of every dictionary in the tree (nested ones included).
int countKeys(plist_t node);

}  // namespace bench
