// Structural cases in the manner of the public JSON conformance collections ("y_" must be
// accepted, "n_" must be refused), written out here. Number texts follow the reader's lax
// rule: any run of digits, signs, dots and exponent letters is accepted as a number, so a
// few texts that a strict reader refuses are accepted here and listed as "lax_".

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "service/json.h"

namespace kestrova {
namespace {

// Checks parseJson against a table of JSON texts, each marked with whether the reader must accept
// it. Each StructureCase becomes one instance of a value-parameterized test. The test body parses
// the case's text into a throwaway JsonValue and compares only the returned bool with the expected
// verdict. The table covers arrays, objects, literals, numbers, strings and their escapes, and
// whole-document structure such as trailing text, two top-level values or an unclosed bracket. The
// lambda passed last to INSTANTIATE_TEST_SUITE_P names each instance after the case's name, and
// PrintTo shows that same name in listings, so a failure points at one row of the table.
struct StructureCase {
    // Serves as the test instance's name through the naming lambda, so every entry must be unique
    // and may hold only letters, digits and underscores, as GoogleTest requires of parameter
    // names. The y_, n_ and lax_ prefix records which group the case belongs to; the verdict
    // itself comes only from the accepted field.
    const char* name;
    // A std::string, so a case can also be passed a constructed string. The control-character case
    // splits its literal after the \x01 escape, because a hex escape would otherwise also swallow
    // the following 'a' as a hex digit.
    std::string text;
    // The result parseJson must return for the text. Every lax_ case expects true, because the
    // reader takes any run of number characters as a number; changing that rule means turning
    // those rows to false.
    bool accepted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StructureCase& c, std::ostream* out) { *out << c.name; }

// Has no state of its own; it only binds StructureCase as the parameter, so GetParam() in the test
// body returns the current row.
class JsonStructure : public ::testing::TestWithParam<StructureCase> {};

// Runs once for each row listed in the INSTANTIATE_TEST_SUITE_P call below, under the name
// Conformance/JsonStructure.MatchesExpectation/<case name>.
TEST_P(JsonStructure, MatchesExpectation)
{
    // A fresh value for every case. Its contents after parsing are never inspected, so a case only
    // decides between acceptance and refusal, never what was built.
    JsonValue value;
    // EXPECT_EQ rather than ASSERT_EQ, though each instance holds only this one check. The
    // streamed text shows the exact input beside the generated name when the verdict differs, for
    // example when [1 true] is accepted.
    EXPECT_EQ(parseJson(GetParam().text, value), GetParam().accepted) << GetParam().text;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Conformance, JsonStructure,
    ::testing::Values(
        StructureCase{"y_array_empty", "[]", true},
        StructureCase{"y_array_nested_empty", "[[]]", true},
        StructureCase{"y_array_heterogeneous", R"([null, 1, "1", {}])", true},
        StructureCase{"y_array_whitespace_around_items", "[ 1 , 2 ,\n3\t]", true},
        StructureCase{"y_array_false", "[false]", true},
        StructureCase{"y_array_null", "[null]", true},
        StructureCase{"y_array_with_leading_space", " [1]", true},
        StructureCase{"y_array_with_trailing_space", "[2] ", true},
        StructureCase{"y_number_negative_zero", "[-0]", true},
        StructureCase{"y_number_real_capital_e_pos_exp", "[1E+2]", true},
        StructureCase{"y_number_real_fraction_exponent", "[123.456e78]", true},
        StructureCase{"y_number_simple_real", "[123.456789]", true},
        StructureCase{"y_object_basic", R"({"asd":"sdf"})", true},
        StructureCase{"y_object_empty_key", R"({"":0})", true},
        StructureCase{"y_object_duplicated_key_and_value", R"({"a":"b","a":"b"})", true},
        StructureCase{"y_object_escaped_null_in_key", R"({"foo\u0000bar": 42})", true},
        StructureCase{"y_object_long_strings", R"({"x":[{"id": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}], "id": "x"})", true},
        StructureCase{"y_object_simple", R"({"a":[]})", true},
        StructureCase{"y_object_with_newlines", "{\n\"a\": \"b\"\n}", true},
        StructureCase{"y_string_allowed_escapes", R"(["\"\\\/\b\f\n\r\t"])", true},
        StructureCase{"y_string_backslash_doublequotes", R"(["\""])", true},
        StructureCase{"y_string_comments", R"(["a/*b*/c/*d//e"])", true},
        StructureCase{"y_string_escaped_noncharacter", R"(["\uFFFF"])", true},
        StructureCase{"y_string_last_surrogates_1_and_2", R"(["\uDBFF\uDFFF"])", true},
        StructureCase{"y_string_nonchar_raw", "[\"\xEF\xBF\xBF\"]", true},
        StructureCase{"y_string_unicode_escaped_double_quote", R"(["\u0022"])", true},
        StructureCase{"y_structure_lonely_false", "false", true},
        StructureCase{"y_structure_lonely_int", "42", true},
        StructureCase{"y_structure_lonely_negative_real", "-0.1", true},
        StructureCase{"y_structure_lonely_null", "null", true},
        StructureCase{"y_structure_lonely_string", R"("asd")", true},
        StructureCase{"y_structure_string_empty", R"("")", true},
        StructureCase{"y_structure_true_in_array", "[true]", true},
        StructureCase{"y_structure_whitespace_array", " [] ", true},
        StructureCase{"lax_number_leading_zero", "[012]", true},
        StructureCase{"lax_number_plus_sign", "[+1]", true},
        StructureCase{"lax_number_two_dots", "[1.2.3]", true},
        StructureCase{"lax_number_exponent_without_digits", "[1e]", true},
        StructureCase{"lax_number_minus_minus", "[--]", true},
        StructureCase{"lax_number_dot_e", "[.e]", true},
        StructureCase{"lax_number_trailing_dot", "[2.]", true},
        StructureCase{"n_array_1_true_without_comma", "[1 true]", false},
        StructureCase{"n_array_colon_instead_of_comma", R"(["": 1])", false},
        StructureCase{"n_array_comma_after_close", R"([""],)", false},
        StructureCase{"n_array_comma_and_number", "[,1]", false},
        StructureCase{"n_array_double_comma", "[1,,2]", false},
        StructureCase{"n_array_extra_close", R"(["x"]])", false},
        StructureCase{"n_array_incomplete", R"(["x")", false},
        StructureCase{"n_array_just_comma", "[,]", false},
        StructureCase{"n_array_just_minus_no_close", "[-", false},
        StructureCase{"n_array_star_inside", "[*]", false},
        StructureCase{"n_array_unclosed", "[", false},
        StructureCase{"n_array_unclosed_trailing_comma", "[1,", false},
        StructureCase{"n_incomplete_false", "[fals]", false},
        StructureCase{"n_incomplete_null", "[nul]", false},
        StructureCase{"n_incomplete_true", "[tru]", false},
        StructureCase{"n_literal_capitalised", "[True]", false},
        StructureCase{"n_literal_followed_by_letters", "[nulls]", false},
        StructureCase{"n_number_hex", "[0x1]", false},
        StructureCase{"n_number_infinity", "[Infinity]", false},
        StructureCase{"n_number_nan", "[NaN]", false},
        StructureCase{"n_number_with_alpha", "[1.2a-3]", false},
        StructureCase{"n_object_bad_value", R"(["x", truth])", false},
        StructureCase{"n_object_comma_instead_of_colon", R"({"x", null})", false},
        StructureCase{"n_object_double_colon", R"({"x"::"b"})", false},
        StructureCase{"n_object_lone_comma", "{,}", false},
        StructureCase{"n_object_missing_colon", R"({"a" b})", false},
        StructureCase{"n_object_missing_key", R"({:"b"})", false},
        StructureCase{"n_object_missing_semicolon_value", R"({"a":})", false},
        StructureCase{"n_object_missing_value", R"({"a"})", false},
        StructureCase{"n_object_no_comma_between_members", R"({"a":1 "b":2})", false},
        StructureCase{"n_object_non_string_key", "{1:1}", false},
        StructureCase{"n_object_single_quote", "{'a':0}", false},
        StructureCase{"n_object_trailing_comment", R"({"a":"b"}/**/)", false},
        StructureCase{"n_object_two_commas_in_a_row", R"({"a":"b",,"c":"d"})", false},
        StructureCase{"n_object_unclosed", R"({"a":"b")", false},
        StructureCase{"n_object_unquoted_key", "{a: \"b\"}", false},
        StructureCase{"n_string_1_surrogate_then_escape_u1", R"(["\uD800\u1"])", false},
        StructureCase{"n_string_escape_x", R"(["\x00"])", false},
        StructureCase{"n_string_escaped_emoji", "[\"\\\xF0\x9F\x8C\x80\"]", false},
        StructureCase{"n_string_incomplete_escape", R"(["\"])", false},
        StructureCase{"n_string_incomplete_escaped_character", R"(["\u00A"])", false},
        StructureCase{"n_string_invalid_hex_digit", R"(["\u12G4"])", false},
        StructureCase{"n_string_backslash_at_end", "[\"\\", false},
        StructureCase{"n_string_single_quote", "['single quote']", false},
        StructureCase{"n_string_unescaped_ctrl_char", std::string("[\"a\x01" "a\"]"), false},
        StructureCase{"n_string_unterminated", R"("abc)", false},
        StructureCase{"n_string_uppercase_escape", R"(["\U0041"])", false},
        StructureCase{"n_structure_array_with_extra_array_close", "[1]]", false},
        StructureCase{"n_structure_close_unopened_array", "1]", false},
        StructureCase{"n_structure_comma_instead_of_closing_brace", R"({"x": true,)", false},
        StructureCase{"n_structure_double_array", "[][]", false},
        StructureCase{"n_structure_lone_open_brace", "{", false},
        StructureCase{"n_structure_lone_quote", "\"", false},
        StructureCase{"n_structure_object_followed_by_closing_object", "{}}", false},
        StructureCase{"n_structure_single_star", "*", false},
        StructureCase{"n_structure_two_objects", "{}{}", false},
        StructureCase{"n_structure_unclosed_array_partial_null", "[ false, nul", false},
        StructureCase{"n_structure_whitespace_formfeed", "[\f]", false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace kestrova
