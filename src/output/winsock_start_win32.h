#pragma once
// Winsock for the receipt transports: started once per process on first use (version 2.2)
// and never cleaned up, so no other user's clean-up (the test print's, the broker probe's)
// can end the transports' use of it. Winsock counts start-ups, so those users' own
// start-up/clean-up pairs leave this one in place.

namespace kestrova {

// The start-up's result, remembered from the first call: 0 on success, else the error.
int startWinsockOnce();

}  // namespace kestrova
