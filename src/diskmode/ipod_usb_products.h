// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The USB ids under which iPods in disk mode present their disk: Apple's
// vendor id and the range of product ids Apple gives its disk-mode iPods.
// The iPhones and iPod touches whose ids share the range present no USB
// mass-storage interface, so they have no disk to list.
struct IpodUsbProductRange {
  unsigned int first;
  unsigned int last;
};

constexpr unsigned int kAppleUsbVendorId = 0x05ac;
constexpr IpodUsbProductRange kIpodUsbProductRanges[] = {
    {0x1200, 0x12ff},
};
