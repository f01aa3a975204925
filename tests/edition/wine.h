#pragma once
// Whether this process runs under Wine, where a few socket behaviours of Windows cannot be
// shown. Always false in the Linux edition.

namespace kestrova::test {

bool underWine();

}  // namespace kestrova::test
