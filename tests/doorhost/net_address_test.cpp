// What counts as one caller's address for the share of nodes: IPv6 by its prefix, IPv4 whole
// or by its /24, the IPv6 form of an IPv4 address as IPv4, other text as it is.

#include "doorhost/channels/net_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NetAddressShare, CallersCountByTheirNetwork) {
  struct Case {
    const char* address;
    int v4_prefix, v6_prefix;
    const char* key;
    bool ipv4;
  };
  const Case cases[] = {
      {"198.51.100.7", 32, 64, "198.51.100.7", true},
      {"198.51.100.7", 24, 64, "198.51.100.0/24", true},
      {"[2001:db8:28:64::9]", 32, 64, "2001:db8:28:64::/64", false},
      {"2001:db8:28:64:ffff:1:2:3", 32, 64, "2001:db8:28:64::/64", false},
      {"[2001:db8:28:64::9]", 32, 56, "2001:db8:28::/56", false},
      {"[2001:db8:28:64::9]", 32, 128, "2001:db8:28:64::9/128", false},
      {"[2001:db8:28:64::9]", 24, 60, "2001:db8:28:60::/60", false},
      {"[::ffff:198.51.100.7]", 24, 64, "198.51.100.0/24", true},
      {"[::1]", 32, 64, "::/64", false},
      {"local", 32, 64, "local", false},
  };
  for (const Case& c : cases) {
    char key[80];
    bool ipv4 = net_address::share_key(c.address, c.v4_prefix, c.v6_prefix, key, sizeof key);
    EXPECT_EQ(std::string(key), c.key) << c.address << " /" << c.v4_prefix << " /" << c.v6_prefix;
    EXPECT_EQ(ipv4, c.ipv4) << c.address;
  }
}

}  // namespace
