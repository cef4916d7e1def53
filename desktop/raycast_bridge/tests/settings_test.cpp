// The bridge's two settings in the settings row.
#include <gtest/gtest.h>

#include "desktop/raycast_bridge/settings.hpp"
#include "desktop/raycast_bridge/tests/bridge_fixture.hpp"

namespace {

using namespace raycast_bridge::settings;

// Each stored text is spliced into the UPDATE, so NULL stays an SQL null and the others are
// numbers. Ports run from 1 to 65535, both ends included. 0, -5 and 65536 read as no port, without
// an error and without wrapping: 65536 cut to 16 bits would be 0, and -5 would be 65531.
TEST(BridgeSettings, StoredPortsOutsideTheRangeReadAsNoPort) {
  raycast_bridge::testing::BridgeDb t;
  struct Case {
    const char* stored;
    std::optional<uint16_t> read;
  };
  for (const Case& c : {Case{"NULL", std::nullopt}, Case{"0", std::nullopt}, Case{"-5", std::nullopt},
                        Case{"65536", std::nullopt}, Case{"1", 1}, Case{"65535", 65535}, Case{"17999", 17999}}) {
    t.exec(std::string("UPDATE app_settings SET raycast_bridge_port = ") + c.stored);
    auto port = read_bridge_port_conn(t.conn);
    // The outer result says whether the read worked, the inner optional whether there is a port,
    // so this must hold before the value is unwrapped.
    ASSERT_TRUE(port) << c.stored;
    EXPECT_EQ(*port, c.read) << c.stored;
  }
}

TEST(BridgeSettings, WritesRoundTripAndClearForgetsThePort) {
  raycast_bridge::testing::BridgeDb t;
  EXPECT_EQ(read_bridge_enabled_conn(t.conn).value(), false);
  ASSERT_TRUE(set_bridge_enabled_conn(t.conn, true));
  EXPECT_EQ(t.text("SELECT raycast_bridge_enabled FROM app_settings"), "1");
  EXPECT_EQ(read_bridge_enabled_conn(t.conn).value(), true);
  ASSERT_TRUE(set_bridge_port_conn(t.conn, 20001));
  EXPECT_EQ(read_bridge_port_conn(t.conn).value(), 20001);
  ASSERT_TRUE(clear_bridge_port_conn(t.conn));
  // Clearing writes an SQL null, not a 0, although both read back as no port.
  EXPECT_EQ(t.text("SELECT raycast_bridge_port FROM app_settings"), "<null>");
}

TEST(BridgeSettings, AValueOfAnotherTypeFailsTheRead) {
  raycast_bridge::testing::BridgeDb t;
  // Text in the column is an error, while a number out of range is just no port.
  t.exec("UPDATE app_settings SET raycast_bridge_port = 'abc'");
  auto port = read_bridge_port_conn(t.conn);
  ASSERT_FALSE(port);
  EXPECT_NE(port.error().message.find("Invalid column type Text"), std::string::npos) << port.error().message;
}

TEST(BridgeSettings, WithoutTheRowReadsFailAndWritesChangeNothing) {
  raycast_bridge::testing::BridgeDb t;
  t.exec("DELETE FROM app_settings");
  EXPECT_FALSE(read_bridge_enabled_conn(t.conn));
  EXPECT_FALSE(read_bridge_port_conn(t.conn));
  // An update that matches no row still counts as success, and the setters do not create the
  // missing row.
  EXPECT_TRUE(set_bridge_enabled_conn(t.conn, true));
  EXPECT_TRUE(set_bridge_port_conn(t.conn, 3000));
  EXPECT_TRUE(clear_bridge_port_conn(t.conn));
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM app_settings"), 0);
}

}  // namespace
