/*
 * Lists the entries of the Web Platform Tests' URL data that this build's domain to ASCII does not
 * pass, each as a WptSkip: the data file, the input's exact bytes and a reason. The entries sit in
 * a constexpr array in an anonymous namespace, so they are fixed at compile time and reached only
 * through platform_wpt_skips. Each reason says what the system call does differently. Several
 * entries share a reason because they exercise the same behaviour with different labels, and the
 * Punycode cases appear in both data files.
 */
#include "network/url_test_platform.h"

namespace kvr {
namespace {

// IdnToAscii cannot be set up as the URL Standard asks (see platform/idna.h). Each reason says what the system
// does instead; the list was taken under Wine 8, whose IdnToAscii also lets Punycode labels through unchecked.
// ASCII host names without Punycode labels never reach IdnToAscii, so they are not affected.
constexpr WptSkip kSkips[] = {
    {"toascii.json", "-x.\xC3\x9F", "checks hyphens, and maps U+00DF to \"ss\""},
    {"toascii.json", "x-.\xC3\x9F", "checks hyphens, and maps U+00DF to \"ss\""},
    {"toascii.json", "ab--c.\xC3\x9F", "checks hyphens, and maps U+00DF to \"ss\""},
    {"toascii.json", "a\xE2\x80\xA0--", "checks hyphens (CheckHyphens cannot be turned off)"},
    {"toascii.json", "x..xn--zca", "refuses an empty label"},
    {"toascii.json", "x..\xC3\x9F", "refuses an empty label"},
    {"toascii.json", "x01234567890123456789012345678901234567890123456789012345678901x.xn--zca",
     "applies the DNS length limits"},
    {"toascii.json", "x01234567890123456789012345678901234567890123456789012345678901x.\xC3\x9F",
     "applies the DNS length limits"},
    {"toascii.json", "x01234567890123456789012345678901234567890123456789012345678901\xE2\x80\xA0",
     "applies the DNS length limits"},
    {"toascii.json",
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "0123456789012345678901234567890123456789012345678.xn--zca",
     "applies the DNS length limits"},
    {"toascii.json",
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
     "0123456789012345678901234567890123456789012345678.\xC3\x9F",
     "applies the DNS length limits"},
    {"toascii.json", "xn--zca.\xC3\x9F", "maps U+00DF to \"ss\""},
    {"toascii.json", "\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD8\xA7\xDB\x8C",
     "removes U+200C (transitional processing)"},
    {"toascii.json", "\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93",
     "removes U+200D (transitional processing)"},
    {"toascii.json",
     "\xD9\x8A"
     "a",
     "does not check the Bidi rule"},
    {"toascii.json", "xn--1ug.example", "takes a Punycode label without decoding and checking it"},
    {"toascii.json", "xn--a", "takes a Punycode label without decoding and checking it"},
    {"toascii.json", "xn--a-yoc", "takes a Punycode label without decoding and checking it"},
    {"toascii.json", "xn--a.xn--zca", "takes a Punycode label without decoding and checking it"},
    {"toascii.json", "xn--a.\xC3\x9F", "takes a Punycode label without decoding and checking it"},
    {"toascii.json", "xn--ls8h=", "takes a Punycode label without decoding and checking it"},
    {"toascii.json", "xn--zn7c.com", "takes a Punycode label without decoding and checking it"},
    {"urltestdata.json", "http://a.b.c.xn--pokxncvks", "takes a Punycode label without decoding and checking it"},
    {"urltestdata.json", "http://a.b.c.XN--pokxncvks", "takes a Punycode label without decoding and checking it"},
    {"urltestdata.json", "http://a.b.c.Xn--pokxncvks", "takes a Punycode label without decoding and checking it"},
    {"urltestdata.json", "http://10.0.0.xn--pokxncvks", "takes a Punycode label without decoding and checking it"},
    {"urltestdata.json", "http://10.0.0.XN--pokxncvks", "takes a Punycode label without decoding and checking it"},
    {"urltestdata.json", "http://10.0.0.xN--pokxncvks", "takes a Punycode label without decoding and checking it"},
    {"urltestdata.json", "https://fa\xC3\x9F.ExAmPlE/", "maps U+00DF to \"ss\""},
};

}  // namespace

// Returns a view over the static array, so the span stays valid for the whole run and nothing is
// copied; its order is the order above. Inputs are kept as raw bytes, so they match a data file's
// input only byte for byte; this is why the xn--, XN--, Xn-- and xN-- spellings are each listed
// separately.
std::span<const WptSkip> platform_wpt_skips() { return kSkips; }

}  // namespace kvr
