#pragma once
// The reachability probe's verdict that the MQTT connect step acts on: the broker's port
// answers, so the fault lies with the MQTT library's own connect.

namespace kestrova {

inline constexpr char kBrokerProbeWorks[] = "Print job service TCP/443 works; MQTT library could not connect.";

}  // namespace kestrova
