/*
 * Detects Wine by looking for an export that only Wine's ntdll provides.
 */
#include "wine.h"

#include <windows.h>

namespace kestrova::test {

bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace kestrova::test
