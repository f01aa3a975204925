// Origins of addresses as text: what decides whether a document or a web message belongs to
// the admin web application, so a wrong "same origin" would hand the saved sign-in to
// another site.
#include <gtest/gtest.h>

#include "webview/address_origin.h"

namespace kestrova {
namespace {

TEST(AddressOriginTest, ReadsTheOriginAsThePageSpellsIt)
{
    struct Case {
        const char* address;
        const char* origin;
    };
    const Case cases[] = {
        {"https://admin.example.com/", "https://admin.example.com"},
        {"https://admin.example.com", "https://admin.example.com"},
        {"HTTPS://Admin.Example.COM/Login?next=/", "https://admin.example.com"},
        {"https://admin.example.com:443/x", "https://admin.example.com"},
        {"https://admin.example.com:0443/x", "https://admin.example.com"},
        {"https://admin.example.com:/x", "https://admin.example.com"},
        {"http://admin.example.com:80/", "http://admin.example.com"},
        {"https://localhost:18445/admin/", "https://localhost:18445"},
        {"http://localhost:443/", "http://localhost:443"},
        {"https://user:secret@admin.example.com/", "https://admin.example.com"},
        {"https://[::1]:8443/a", "https://[::1]:8443"},
        {"https://[::1]/a", "https://[::1]"},
        {"https://admin.example.com#frag", "https://admin.example.com"},
        {"https://admin.example.com?q=1", "https://admin.example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(addressOrigin(c.address), c.origin);
    }
}

TEST(AddressOriginTest, AnythingUncertainHasNoOrigin)
{
    const char* const addresses[] = {
        "",
        "about:blank",
        "data:text/html,<p>x</p>",
        "file:///C:/page.html",
        "ftp://admin.example.com/",
        "admin.example.com/",
        "https:///path",
        "https://",
        "https://admin.example.com:99999/",
        "https://admin.example.com:0/",
        "https://admin.example.com:44a/",
        "https://admin.example.com:443:443/",
        "https://adm%69n.example.com/",
        "https://admin example.com/",
        "https://[::1/",
        "https://[::1]x/",
        "https://[::1]:x/",
        "https://[zz::%1]/",
    };
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_EQ(addressOrigin(address), "");
    }
}

TEST(AddressOriginTest, SameOriginOnlyWhereSchemeHostAndPortAllAgree)
{
    const std::string admin = "https://admin.example.com/";
    struct Case {
        const char* other;
        bool same;
    };
    const Case cases[] = {
        {"https://admin.example.com/orders/42", true},
        {"https://ADMIN.example.com:443/", true},
        {"http://admin.example.com/", false},
        {"https://admin.example.com:8443/", false},
        {"https://admin.example.com.evil.test/", false},
        {"https://evil.test/https://admin.example.com/", false},
        // The part before '@' is user information, the host comes after it.
        {"https://admin.example.com@evil.test/", false},
        // A backslash ends the host, as browsers read it.
        {"https://evil.test\\@admin.example.com/", false},
        {"https://evil.test?@admin.example.com/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        EXPECT_EQ(sameAddressOrigin(admin, c.other), c.same);
    }
    // No origin is ever the same as another missing one.
    EXPECT_FALSE(sameAddressOrigin("about:blank", "about:blank"));
}

}  // namespace
}  // namespace kestrova
