/*
 * Tests checked_inline_script, which takes a stored page and the nonce placeholder and either
 * returns the page's one inline script or refuses the page with an error. The first test checks
 * that the script comes back byte for byte and that upper-case tag names and a single-quoted nonce
 * attribute are accepted. The second lists pages that must be refused, one rule broken in each.
 * The third checks that tags whose names only begin with script or style are not counted as those
 * tags.
 */
#include <gtest/gtest.h>

#include <string>

#include "inline_page.hpp"

namespace orvane {
namespace {

// The placeholder that the style's nonce attribute must hold; every test passes this same value.
constexpr std::string_view kNonce = "__NONCE__";

TEST(CheckedInlineScript, GivesTheScriptExactlyAsStored) {
    const std::string page = "<!doctype html><style nonce=\"__NONCE__\">p{}</style><p>x</p><script>\n  go();\n\t</script>";
    auto script = checked_inline_script(page, kNonce);
    ASSERT_TRUE(script) << script.error().message;
    // The leading newline, spaces and tab are kept: nothing around the script is trimmed.
    EXPECT_EQ(*script, "\n  go();\n\t");

    auto single_quoted = checked_inline_script("<STYLE nonce='__NONCE__'></STYLE><SCRIPT>a</SCRIPT>", kNonce);
    ASSERT_TRUE(single_quoted) << single_quoted.error().message;
    EXPECT_EQ(*single_quoted, "a");
}

TEST(CheckedInlineScript, RefusesPagesThatCannotBeServedUnderThePolicy) {
    const std::string style = "<style nonce=\"__NONCE__\"></style>";
    struct Case {
        const char* name;
        std::string page;
    };
    // Each page breaks one rule: a missing or repeated script or style, an attribute on the
    // script, an unclosed tag, a carriage return, or the placeholder outside the style's nonce
    // attribute.
    const Case cases[] = {
        {"no script", style + "<p>x</p>"},
        {"two scripts", style + "<script>a</script><script>b</script>"},
        {"upper-case second script", style + "<script>a</script><SCRIPT>b</SCRIPT>"},
        {"script with a source", style + "<script src=\"a.js\"></script>"},
        {"script with a type", style + "<script type=\"module\">a</script>"},
        {"unclosed script", style + "<script>a"},
        {"carriage return in the script", style + "<script>a();\r\nb();</script>"},
        {"no style", "<script>a</script>"},
        {"two styles", style + style + "<script>a</script>"},
        {"style without the nonce", "<style></style><script>a</script>"},
        {"style with another nonce", "<style nonce=\"abc\"></style><script>a</script>"},
        {"placeholder outside the nonce attribute", "<style data-x=\"__NONCE__\"></style><script>a</script>"},
        {"unclosed style", "<style nonce=\"__NONCE__\"><script>a</script>"},
    };
    // The case's name is printed with a failure, to show which page was accepted.
    for (const Case& c : cases) EXPECT_FALSE(checked_inline_script(c.page, kNonce).has_value()) << c.name;
}

TEST(CheckedInlineScript, OtherTagsStartingLikeScriptOrStyleDoNotCount) {
    // If "<scripts>" or "<styles>" counted, this page would hold two scripts and two styles and be
    // refused.
    const std::string page = "<style nonce=\"__NONCE__\"></style><scripts></scripts><styles></styles><script>a</script>";
    EXPECT_TRUE(checked_inline_script(page, kNonce).has_value());
}

}  // namespace
}  // namespace orvane
