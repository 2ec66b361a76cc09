// Locales for the name tests: the machine's UTF-8 one and a Latin-1 one that
// the build generates, so that conversions are tested in both encodings.
#pragma once

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "test_name.h"

struct test_locale {
    const char* name;
    bool latin1;
    const char* tag; // in test names
};

inline void PrintTo(const test_locale& loc, std::ostream* os) { *os << loc.name; }

inline const test_locale utf8_locale = {"C.UTF-8", false, "utf8"};
inline const test_locale latin1_locale = {"sv_SE.ISO-8859-1", true, "latin1"};
inline const test_locale both_locales[] = {utf8_locale, latin1_locale};

// The ctest name of a case run in each locale: the locale's tag, then the
// case's text (case_text, found next to the case's type).
template <typename Case>
std::string localised_case_name(const testing::TestParamInfo<std::tuple<test_locale, Case>>& info)
{
    return std::string(std::get<0>(info.param).tag) + "_" +
           case_name(case_text(std::get<1>(info.param)), info.index);
}

// Test texts are written in UTF-8; in the Latin-1 locale they are used in
// that encoding. Only the code points up to U+00FF occur.
inline std::string encode(std::string_view utf8, bool latin1)
{
    if (!latin1)
        return std::string(utf8);
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size())
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Switches the whole process to one locale for a test and puts the previous
// locale (and LOCPATH) back afterwards.
class locale_guard {
public:
    bool enter(const char* name)
    {
        saved_locale_ = std::setlocale(LC_ALL, nullptr);
        if (const char* p = std::getenv("LOCPATH"))
            saved_locpath_ = p;
        setenv("LOCPATH", TEST_LOCALE_DIR, 1);
        entered_ = true;
        return std::setlocale(LC_ALL, name) != nullptr;
    }
    ~locale_guard()
    {
        if (!entered_)
            return;
        std::setlocale(LC_ALL, saved_locale_.c_str());
        if (saved_locpath_)
            setenv("LOCPATH", saved_locpath_->c_str(), 1);
        else
            unsetenv("LOCPATH");
    }

private:
    std::string saved_locale_;
    std::optional<std::string> saved_locpath_;
    bool entered_ = false;
};

// Whether the locale can be had, as locale_guard enters it.
inline bool have_locale(const char* name)
{
    locale_guard guard;
    return guard.enter(name);
}

// Where the tests run in CI (CI=true) a missing locale is a failure: what
// they would show goes untested. Elsewhere the test skips, saying why.
inline bool under_ci()
{
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

inline std::string missing_locale(const char* name)
{
    return std::string("locale ") + name + " missing: the build generates " + latin1_locale.name + " in " +
           TEST_LOCALE_DIR + " with localedef (Debian package locales; run cmake again once it is installed); "
           "C.UTF-8 comes with the C library";
}

#define MISSING_LOCALE(name)                     \
    do {                                         \
        if (under_ci())                          \
            FAIL() << missing_locale(name);      \
        GTEST_SKIP() << missing_locale(name);    \
    } while (0)

#define ENTER_LOCALE(guard, name)  \
    do {                           \
        if (!(guard).enter(name))  \
            MISSING_LOCALE(name);  \
    } while (0)

#define REQUIRE_LOCALE(name)       \
    do {                           \
        if (!have_locale(name))    \
            MISSING_LOCALE(name);  \
    } while (0)
