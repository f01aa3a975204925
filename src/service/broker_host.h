#pragma once
// The push broker's host name: "mqtt-" + the Unix time in whole seconds + the domain suffix,
// formed afresh for every connection, unless the deployment names a fixed host.

#include <cstdint>
#include <string>

#include "service/deployment.h"

namespace kestrova {

inline std::string brokerHostName(const Deployment& deployment, std::int64_t unixSeconds)
{
    if (!deployment.brokerHost.empty()) return deployment.brokerHost;
    return "mqtt-" + std::to_string(unixSeconds) + deployment.brokerDomainSuffix;
}

}  // namespace kestrova
