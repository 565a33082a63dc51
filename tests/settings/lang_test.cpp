/*
 * Tests the language module: that the Russian and English tables hold the same keys and
 * placeholders, that set_language accepts only exact codes, how tr falls back from the current
 * language to Russian to the key itself, how named values fill placeholders with dot decimals
 * whatever the global locale, which values throw, and that each symbol's icon is in the installed
 * theme. The current language is process-wide, so the fixture puts Russian back before and after
 * each test.
 */
#include "settings/lang.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale>
#include <regex>
#include <set>
#include <stdexcept>

#include "settings/config.h"

namespace {

// Every test starts and ends in Russian, the language at start.
class Lang : public ::testing::Test {
  protected:
    // Resetting on both sides keeps a set_language left by one test from changing what the next
    // one reads.
    void SetUp() override { lang::set_language("ru"); }
    void TearDown() override { lang::set_language("ru"); }
};

// Placeholder names with their format specs, read independently of the implementation.
std::multiset<std::string> placeholders(const std::string& text) {
    // A brace, an identifier, an optional ":" spec without braces, then a closing brace: in "Frame
    // cache: {mb:.1f} MB" it matches "{mb:.1f}", spec included, so the two languages must agree on
    // the format too.
    static const std::regex field(R"(\{([A-Za-z_]\w*)(:[^}]*)?\})");
    // A multiset, so a placeholder used twice in one language must also be used twice in the
    // other.
    std::multiset<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it)
        out.insert(it->str());
    return out;
}

// A decimal comma and dot grouping, as a German locale would give.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" groups digits by three, so a formatter that used this locale would print 1234567 as
    // 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

class ScopedGlobalLocale {
  public:
    // The C++ global locale is swapped in the initializer, so old_ holds the locale that was in
    // force before.
    ScopedGlobalLocale()
        : old_(std::locale::global(std::locale(std::locale::classic(), new CommaPunct))) {
        // Also the C locale, where a comma locale is installed on this machine.
        if (const char* c = std::setlocale(LC_ALL, nullptr)) old_c_ = c;
        // The first name installed on the machine wins; when none is, the C locale stays as it was
        // and only the C++ locale is changed.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "ru_RU.UTF-8", "ru_RU.utf8"})
            if (std::setlocale(LC_ALL, name)) break;
    }
    ~ScopedGlobalLocale() {
        std::locale::global(old_);
        std::setlocale(LC_ALL, old_c_.c_str());
    }

  private:
    std::locale old_;
    // Kept when the query above returns null, so the destructor restores "C".
    std::string old_c_ = "C";
};

}  // namespace

TEST_F(Lang, BothLanguagesHoldTheSameKeysAndPlaceholders) {
    // The exact count: adding or removing a key means changing this number.
    EXPECT_EQ(lang::STRINGS.size(), 151u);
    for (const auto& [key, texts] : lang::STRINGS) {
        SCOPED_TRACE(key);
        ASSERT_EQ(texts.size(), 2u);
        ASSERT_TRUE(texts.count("ru") && texts.count("en"));
        EXPECT_FALSE(texts.at("ru").empty());
        EXPECT_FALSE(texts.at("en").empty());
        EXPECT_EQ(placeholders(texts.at("ru")), placeholders(texts.at("en")));
        for (const auto& [code, text] : texts) {
            // Windows places do not belong in this platform's texts.
            EXPECT_EQ(text.find('\\'), std::string::npos) << code;
            // Neither a backslash nor a percent sign may appear in any text.
            EXPECT_EQ(text.find('%'), std::string::npos) << code;
            // Every text formats once each of its placeholders has a value.
            lang::Values values;
            for (const std::string& field : placeholders(text)) {
                // For "{mb:.1f}", find_first_of(":}") is 3, so substr(1, 2) gives "mb".
                std::string name = field.substr(1, field.find_first_of(":}") - 1);
                // A field with a spec gets a float and a plain field gets a text, so a spec that
                // rejects floats makes _format throw.
                if (field.find(':') != std::string::npos)
                    values.emplace_back(name, 1.5);
                else
                    values.emplace_back(name, std::string("x"));
            }
            // Texts without placeholders are left out: tr returns such a text as it stands when
            // given no values (help_intro below).
            if (!values.empty()) {
                EXPECT_NO_THROW(lang::_format(text, values)) << code;
            }
        }
    }
}

TEST_F(Lang, TheBoxesOfARebuildOfAnotherRecordingSayWhy) {
    struct Case {
        const char* key;
        const char* ru;
        const char* en;
    };
    const Case cases[] = {
        {"warn_sound_not_kept",
         "Видео сохранено без звука: звук этой записи не сохранился — её записала другая "
         "программа, или эта программа с тех пор закрывалась.",
         "The video was saved without sound: the sound of this recording is not kept: another "
         "program recorded it, or this program was closed since."},
        {"warn_sound_renumbered",
         "Видео сохранено без звука: другая программа перенумеровала кадры этой записи, и звук "
         "больше не сопоставить с ними.",
         "The video was saved without sound: another program renumbered the frames of this "
         "recording, so their sound can no longer be matched to them."},
        {"warn_sound_still_recording",
         "Видео сохранено без звука: запись ещё идёт (на паузе), её звук будет добавлен при "
         "остановке записи.",
         "The video was saved without sound: the recording is still going on (paused); its sound "
         "is added when the recording is stopped."},
        {"build_other_recording_kept",
         "Файл /v/a.mp4 хранит другую запись и оставлен без изменений. Видео сохранено в новый "
         "файл:\n/v/a_1.mp4",
         "The file /v/a.mp4 holds another recording and was left unchanged. The video was saved "
         "as a new file:\n/v/a_1.mp4"},
    };
    // One set of values serves all four keys; a key whose text names none of them ignores them.
    const lang::Values files = {{"kept", std::string("/v/a.mp4")},
                                {"path", std::string("/v/a_1.mp4")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(lang::tr(c.key, files), c.ru);
        lang::set_language("en");
        EXPECT_EQ(lang::tr(c.key, files), c.en);
        lang::set_language("ru");
    }
}

TEST_F(Lang, SetLanguageAcceptsOnlyExactCodes) {
    const std::pair<const char*, const char*> cases[] = {{"en", "en"}, {"ru", "ru"}, {"EN", "ru"},
                                                         {"de", "ru"}, {"", "ru"},   {"en ", "ru"}};
    for (const auto& [code, expected] : cases) {
        // Starting from English each time shows that an unaccepted code does not keep the previous
        // language but falls back to Russian.
        lang::set_language("en");
        lang::set_language(code);
        EXPECT_EQ(lang::get_language(), expected) << '"' << code << '"';
    }
}

TEST_F(Lang, TextInCurrentLanguageElseRussianElseKey) {
    EXPECT_EQ(lang::get_language(), "ru");
    EXPECT_EQ(lang::tr("btn_close"), "Закрыть");
    lang::set_language("en");
    EXPECT_EQ(lang::tr("btn_close"), "Close");
    for (const char* code : {"ru", "en"}) {
        lang::set_language(code);
        EXPECT_EQ(lang::tr("no_such_key"), "no_such_key");
        EXPECT_EQ(lang::tr("no_such_key", {{"n", 1LL}}), "no_such_key");
        // Unknown keys come back as they are even when values are given, so braces in a key are
        // never read as fields.
        EXPECT_EQ(lang::tr("{odd}_key", {{"n", 1LL}}), "{odd}_key") << "a key is never formatted";
    }

    // _lookup is given its own table here: an empty text counts as missing, so English falls to
    // Russian, and when both are empty the key itself is returned.
    const lang::Table table = {
        {"both", {{"ru", "русский"}, {"en", "english"}}},
        {"empty_en", {{"ru", "русский"}, {"en", ""}}},
        {"missing_en", {{"ru", "русский"}}},
        {"empty_both", {{"ru", ""}, {"en", ""}}},
    };
    EXPECT_EQ(lang::_lookup(table, "both", "en"), "english");
    EXPECT_EQ(lang::_lookup(table, "empty_en", "en"), "русский");
    EXPECT_EQ(lang::_lookup(table, "missing_en", "en"), "русский");
    EXPECT_EQ(lang::_lookup(table, "empty_both", "en"), "empty_both");
    EXPECT_EQ(lang::_lookup(table, "absent", "ru"), "absent");
}

TEST_F(Lang, NamedValuesAreFilledOnlyWhenGiven) {
    lang::set_language("en");
    // The field rounds to one decimal: 12.345 gives 12.3.
    EXPECT_EQ(lang::tr("cache_label", {{"mb", 12.345}}), "📦 Frame cache: 12.3 MB");
    EXPECT_EQ(lang::tr("cache_label", {{"mb", 12LL}}), "📦 Frame cache: 12.0 MB")
        << "an integer in a float field is widened";
    // 0.06 rounds up to 0.1 and the drive text goes in unchanged.
    EXPECT_EQ(lang::tr("disk_free", {{"drive", std::string("/home")}, {"gb", 0.06}}),
              "💽 Disk (/home): 0.1 GB free");
    // 180.04 shows as 180.0; the integer n goes in without decimals.
    EXPECT_EQ(lang::tr("msg_autotrim_done", {{"mode", std::string("both")},
                                             {"n", 120LL},
                                             {"time", std::string("00:03:00")},
                                             {"sec", 180.04}}),
              "Auto-trim both: 120 frames removed.\nFinal duration: 00:03:00 (~180.0 sec).\n"
              "Do not forget to press «Build video».");
    EXPECT_EQ(lang::tr("help_intro"), "Castwick version - {version}");
    EXPECT_EQ(lang::tr("help_intro", {{"version", std::string(config::VERSION)}}),
              "Castwick version - 2.0.2611.12");
    // Values no field names are ignored.
    EXPECT_EQ(lang::tr("btn_close", {{"unused", 1LL}}), "Close");

    lang::set_language("ru");
    // Plain int and char* values, as callers write them.
    EXPECT_EQ(lang::tr("monitor_name", {{"i", 2}}), "Экран 2");
    // A float value is accepted in a float field: 1.26f prints as 1.3.
    EXPECT_EQ(lang::tr("disk_free", {{"drive", "/"}, {"gb", 1.26f}}),
              "💽 Диск (/): 1.3 ГБ свободнo");
    // The log is named by the path this platform really uses.
    const std::string log = config::log_path();
    const std::string msg = lang::tr("err_no_video_msg", {{"log_path", log}});
    // Only the end is compared: the message must close with the log path as config gives it.
    EXPECT_EQ(msg.substr(msg.size() - log.size()), log);

    // "{{" and "}}" give single braces: "{n}" becomes 3 and the "}}" that follows becomes one "}".
    EXPECT_EQ(lang::_format("{{literal}} {n}}}", {{"n", 3LL}}), "{literal} 3}");
}

TEST_F(Lang, FormattingIgnoresTheGlobalLocale) {
    ScopedGlobalLocale comma;
    lang::set_language("en");
    // Under the comma locale the output still uses a dot, and below large numbers get no group
    // separators.
    EXPECT_EQ(lang::tr("disk_low", {{"gb", 12.345}}), "⚠️ Space: 12.3 GB");
    EXPECT_EQ(lang::tr("st_cut_count", {{"n", 1234567LL}}), " | Cut fragments: 1234567");
    EXPECT_EQ(lang::_format("{x:.1f}", {{"x", 1234567.31}}), "1234567.3");
}

TEST_F(Lang, MissingOrUnsuitableValueThrows) {
    lang::set_language("en");
    try {
        // A missing value throws invalid_argument whose message names both the placeholder and the
        // key.
        lang::tr("disk_free", {{"gb", 1.0}});
        FAIL() << "no error for the missing {drive}";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("drive"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("disk_free"), std::string::npos) << e.what();
    }
    // A text given for a ".1f" field throws instead of being converted.
    EXPECT_THROW(lang::tr("cache_label", {{"mb", std::string("12")}}), std::invalid_argument);
    EXPECT_THROW(lang::_format("{n", {{"n", 1LL}}), std::invalid_argument);
}

// A misspelt icon name would leave its symbol a glyph without a word: every icon the windows
// draw for a symbol is in the installed theme, at the sizes of both scales.
TEST_F(Lang, EverySymbolHasItsIconInTheInstalledTheme) {
    // The set catches a symbol that appears twice in SYMBOL_ICONS.
    std::set<std::string> symbols;
    for (const auto& [symbol, icon] : lang::SYMBOL_ICONS) {
        SCOPED_TRACE(icon);
        EXPECT_TRUE(symbols.insert(symbol).second) << "named twice: " << symbol;
        for (const char* size : {"16x16", "24x24"}) {
            bool found = false;
            std::error_code ec;
            // With an error code the iterator over a missing folder is empty, so found stays false
            // and the check fails instead of throwing.
            const std::filesystem::path dir =
                std::filesystem::path("/usr/share/icons/Adwaita") / size;
            for (const auto& context : std::filesystem::directory_iterator(dir, ec))
                found = found || std::filesystem::exists(context.path() / (icon + ".symbolic.png"));
            EXPECT_TRUE(found) << size;
        }
    }
}
