// tarnwik -u and tarnwik-decode -u: a program typed in UTF-8 with the
// Swedish letters goes to tape in the machines' characters and comes back.
#include "decode_support.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string program =
    "10 REM RÄKNA UT MEDELVÄRDET\n"
    "20 PRINT \"ÉÄÖÅÜ éäöåü\"\n"
    "30 PRINT \"RÄKNA UT\"\n";

TEST(national_text, a_program_with_every_letter_goes_and_comes_back)
{
    temp_dir dir;
    write_file(dir / "prog.bas", program);
    encode(dir.path, {"-u"}, "tape.wav", {"prog.bas"});
    // On tape: a text file in the machines' codes.
    encode(dir.path, {"-u", "-B"}, "tape.blk", {"prog.bas"});
    const std::string blk = read_file(dir / "tape.blk");
    ASSERT_EQ(blk.size(), 3u * 256);
    const std::string line30 = "30 PRINT \"R[KNA UT\"\r";
    EXPECT_NE(blk.find("20 PRINT \"@[\\]^ `{|}~\"\r"), std::string::npos);
    EXPECT_NE(blk.find(line30), std::string::npos);

    fs::create_directory(dir / "plain");
    fs::create_directory(dir / "utf8");
    run_result r = decode({"-o", (dir / "utf8").string(), "-u", (dir / "tape.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "utf8" / "prog.bas"), program);
    // Without -u the machines' codes, as ASCII shows them.
    r = decode({"-o", (dir / "plain").string(), (dir / "tape.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(dir / "plain" / "prog.bas").find(line30.substr(0, 19) + "\n"), std::string::npos);
    // Æ Ø æ ø fold into Ä Ö ä ö, so they come back as those.
    write_file(dir / "nordic.bas", "10 PRINT \"ÆØæø\"\n");
    encode(dir.path, {"--utf8"}, "nordic.wav", {"nordic.bas"});
    r = decode({"--utf8", "-o", (dir / "utf8").string(), (dir / "nordic.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "utf8" / "nordic.bas"), "10 PRINT \"ÄÖäö\"\n");
}

// A character the machines cannot hold stops the run before anything is
// written: one line naming the input, the line and the character.
TEST(national_text, a_character_the_machines_cannot_hold_stops_the_run)
{
    temp_dir dir;
    const struct {
        std::string text, message;
    } cases[] = {
        {"10 PRINT \"RÄKNA UT\"\n20 A[1]=2\n", "prog.bas: line 2: no ABC character for '[' (U+005B)"},
        {"10 PRINT \"5 €\"\n", "prog.bas: line 1: no ABC character for '€' (U+20AC)"},
        {"10 REM\n\n30 PRINT \"@\"\n", "prog.bas: line 3: no ABC character for '@' (U+0040)"},
        {"10 PRINT \"R\xC4KNA\"\n", "prog.bas: line 1: not UTF-8 (byte 0xC4)"},
        {std::string("10 \0", 4), "prog.bas: line 1: no ABC character for U+0000"},
    };
    for (const auto& c : cases) {
        write_file(dir / "prog.bas", c.text);
        run_result r = run_program({TARNWIK_BIN, "-u", "-o", "tape.wav", "prog.bas"}, {.cwd = dir.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(TARNWIK_BIN) + ": " + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir / "tape.wav"));
    }
    // Without -u the same bytes go as a binary file, as they always did.
    run_result r = run_program({TARNWIK_BIN, "-B", "-o", "tape.blk", "prog.bas"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
