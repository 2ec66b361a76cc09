// Names off the tape must stay plain files inside the output folder.
#include "decode/safe_name.h"

#include <gtest/gtest.h>

namespace {

struct name_case {
    std::string host;
    std::string safe;
    bool changed;
};

class safe_names : public testing::TestWithParam<name_case> {};

TEST_P(safe_names, stay_inside_the_folder)
{
    const auto& c = GetParam();
    const safe_name_result r = safe_name(c.host);
    EXPECT_EQ(r.name, c.safe);
    EXPECT_EQ(r.changed, c.changed);
    EXPECT_EQ(r.name.find('/'), std::string::npos);
    EXPECT_NE(r.name, ".");
    EXPECT_NE(r.name, "..");
}

INSTANTIATE_TEST_SUITE_P(
    safe_name, safe_names,
    testing::Values(name_case{"prog.bas", "prog.bas", false},
                    name_case{"\xc3\xa5ke.bas", "\xc3\xa5ke.bas", false}, // åke.bas in UTF-8
                    name_case{".abc", ".abc", false},
                    name_case{"../etc/passwd", ".._etc_passwd", true},
                    name_case{"/abs", "_abs", true},
                    name_case{"", "_", true},
                    name_case{".", "_", true},
                    name_case{"..", "__", true},
                    name_case{std::string("a\0b", 3), "a_b", true},
                    name_case{"a\nb\x1b\x7f", "a_b__", true}));

} // namespace
