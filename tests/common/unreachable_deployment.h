#pragma once
// Endpoints for a service whose outside world must stay out of reach: every one is a closed
// loopback port, so the worker's network steps fail at once and quietly, and leave the
// printers and the ledger alone.

#include "service/deployment.h"

namespace kestrova::test {

inline Deployment unreachableDeployment()
{
    Deployment d;
    d.platformApiBase = "https://127.0.0.1:1/api";
    d.pushApiBase = "https://127.0.0.1:1";
    d.pushAppId = "kestrova-test";
    d.adminStartUrl = "https://127.0.0.1:1/admin/";
    d.brokerDomainSuffix = ".invalid";
    d.brokerHost = "127.0.0.1";
    d.brokerPort = 1;
    d.httpsUseRuntimeCa = false;
    return d;
}

}  // namespace kestrova::test
