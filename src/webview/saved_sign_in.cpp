// Placeholder until the saved sign-in lands.
#include "webview/saved_sign_in.h"

namespace kestrova {

std::u16string& savedUsername()
{
    static std::u16string value;
    return value;
}

std::u16string& savedPassword()
{
    static std::u16string value;
    return value;
}

void LoadSavedSignIn() {}
void SaveSignIn() {}

}  // namespace kestrova
