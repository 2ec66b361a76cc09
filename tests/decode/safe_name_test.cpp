// Names off the tape must stay plain files inside the output folder.
#include "decode/safe_name.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// Runs a table of raw names through safe_name and compares the resulting name and its changed
// flag, without setting a locale. A leading dot is kept here: ".abc" passes unchanged, and
// "../etc/passwd" loses only its slashes, since ".._etc_passwd" is then one ordinary name. Only
// the names "." and ".." have their dots replaced.
struct name_case {
    const char* what;
    std::string host;
    std::string safe;
    bool changed;
};

void PrintTo(const name_case& c, std::ostream* os)
{
    *os << c.what;
}

class safe_names : public testing::TestWithParam<name_case> {};

TEST_P(safe_names, stay_inside_the_folder)
{
    const auto& c = GetParam();
    const safe_name_result r = safe_name(c.host);
    EXPECT_EQ(r.name, c.safe);
    EXPECT_EQ(r.changed, c.changed);
    // These three checks do not use the table, so a wrong expected name in a case cannot hide a
    // result that leaves the folder.
    EXPECT_EQ(r.name.find('/'), std::string::npos);
    EXPECT_NE(r.name, ".");
    EXPECT_NE(r.name, "..");
}

// The "nul" case gives its length of 3, because a string built from the bare literal would end at
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    safe_name, safe_names,
    testing::Values(name_case{"plain", "prog.bas", "prog.bas", false},
                    name_case{"national_letter", "\xc3\xa5ke.bas", "\xc3\xa5ke.bas", false}, // åke.bas in UTF-8
                    name_case{"leading_dot", ".abc", ".abc", false},
                    name_case{"parent_path", "../etc/passwd", ".._etc_passwd", true},
                    name_case{"absolute", "/abs", "_abs", true},
                    name_case{"empty", "", "_", true},
                    name_case{"dot", ".", "_", true},
                    name_case{"dot_dot", "..", "__", true},
                    name_case{"nul", std::string("a\0b", 3), "a_b", true},
                    name_case{"control_bytes", "a\nb\x1b\x7f", "a_b__", true}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

} // namespace
