// The desktop entry's texts: the Exec quoting (checked against GIO's own
// launch of the line), the keys, the refusals, and the mimeapps.list edits.

#include "shell/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/files/file_system.h"
#include "platform/system/main_bundle.h"
#include "testing/child_process.h"
#include "testing/file_contents.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

class DesktopEntryTest : public ::testing::Test {
 protected:
  // An app folder at `name` under the test folder with this Info.json.
  std::unique_ptr<MainBundle> bundle(const std::string& info, const std::string& name = "Test.app") {
    const std::string path = folder_ / name;
    std::filesystem::create_directories(path);
    std::ofstream(path + "/Info.json") << info;
    Result<std::unique_ptr<MainBundle>> opened = openMainBundle(defaultFileSystem(), path);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().localizedDescription);
    return opened.ok() ? std::move(opened).value() : nullptr;
  }

  DesktopEntry entry(const std::string& info, const std::optional<std::string>& container = std::nullopt) {
    std::unique_ptr<MainBundle> app = bundle(info);
    Result<DesktopEntry> made = desktopEntryForBundle(*app, "/opt/quorin/quorin", container);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().localizedDescription);
    return made.ok() ? made.value() : DesktopEntry{};
  }

  testing::TemporaryDirectory folder_;
};

// Each reserved character puts the argument in quotes, the four that stay
// special in quotes take a backslash, and '%' is doubled in and out of quotes.
TEST(DesktopExecArgumentTest, QuotesAsTheExecRulesSay) {
  struct Case {
    const char* argument;
    const char* written;
  } cases[] = {
      {"/usr/bin/quorin", "/usr/bin/quorin"},
      {"/tmp/My App", "\"/tmp/My App\""},
      {"/tmp/100%", "/tmp/100%%"},
      {"/tmp/100% sure", "\"/tmp/100%% sure\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a$b`c\\d", "\"a\\$b\\`c\\\\d\""},
      {"it's", "\"it's\""},
      {"a;b&c|d", "\"a;b&c|d\""},
      {"~/x", "\"~/x\""},
      {"(x)*?#<>", "\"(x)*?#<>\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktopExecArgument(c.argument), c.written) << c.argument;
}

// The URI scheme grammar: a letter, then letters, digits, '+', '-', '.'.
TEST(DesktopEntrySchemeTest, UriSchemeGrammar) {
  for (const char* valid : {"a", "quorin", "A+b-c.d9", "social123"}) EXPECT_TRUE(isUriScheme(valid)) << valid;
  for (std::string_view invalid : {"", "1abc", "a b", "a:b", "a_b", "+a", "caf\xC3\xA9", "a/b", "a;b", "a="}) {
    EXPECT_FALSE(isUriScheme(invalid)) << invalid;
  }
  EXPECT_FALSE(isUriScheme(std::string_view("ab\0c", 4)));
}

// The entry's keys as GLib's key-file reader (GIO's) reads them back.
TEST_F(DesktopEntryTest, KeysOfTheEntry) {
  DesktopEntry made = entry(R"({"bundleIdentifier":"com.quorin.app","displayName":"Quorin\nNotes",
                               "URLSchemes":["Quorin","notes+x","quorin"],"SocialAppID":"42"})",
                            "/home/u/the container");
  EXPECT_EQ(made.desktopId, "com.quorin.app.desktop");
  EXPECT_EQ(made.schemes, (std::vector<std::string>{"quorin", "notes+x", "social42"}));

  g_autoptr(GKeyFile) file = g_key_file_new();
  const std::string text = desktopEntryText(made);
  ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
  g_autofree gchar* start = g_key_file_get_start_group(file);
  EXPECT_STREQ(start, "Desktop Entry");
  auto value = [&file](const char* key) {
    g_autofree gchar* read = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
    return std::string(read != nullptr ? read : "<absent>");
  };
  EXPECT_EQ(value("Type"), "Application");
  EXPECT_EQ(value("Name"), "Quorin\nNotes");
  EXPECT_EQ(value("Exec"), "/opt/quorin/quorin --main-bundle " + folder_.path() +
                               "/Test.app --container \"/home/u/the container\" --launch-url %u");
  g_autofree gchar* rawTypes = g_key_file_get_value(file, "Desktop Entry", "MimeType", nullptr);
  EXPECT_STREQ(rawTypes, "x-scheme-handler/quorin;x-scheme-handler/notes+x;x-scheme-handler/social42;");
  EXPECT_EQ(value("X-Quorin-Bundle-Identifier"), "com.quorin.app");
  EXPECT_TRUE(isEntryOfBundle(text, "com.quorin.app"));
}

// Only an entry that holds the mark with this app's identifier is this
// app's: the user's own, another app's and a damaged file are not.
TEST(DesktopEntryMarkTest, OnlyAMarkedEntryIsTheApps) {
  const struct {
    const char* text;
    bool ours;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nName=A\nExec=a\nX-Quorin-Bundle-Identifier=com.quorin.app\n", true},
      {"[Desktop Entry]\nType=Application\nName=Browser\nExec=browser %u\n", false},
      {"[Desktop Entry]\nX-Quorin-Bundle-Identifier=com.quorin.other\n", false},
      {"[Desktop Entry]\nX-Quorin-Bundle-Identifier=com.quorin.app.more\n", false},
      {"[Other Group]\nX-Quorin-Bundle-Identifier=com.quorin.app\n", false},
      {"not a key file", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isEntryOfBundle(c.text, "com.quorin.app"), c.ours) << c.text;
}

// Every reserved scheme is refused in any case, with its name and nothing
// else made; a scheme that only begins like one is the app's.
TEST_F(DesktopEntryTest, ReservedSchemesAreRefused) {
  for (const char* scheme : {"http", "https", "file", "ftp", "mailto", "data", "javascript", "about", "blob", "ws",
                             "wss", "trash", "smb", "sftp", "ssh", "tel", "sms", "magnet", "irc"}) {
    EXPECT_TRUE(isReservedUrlScheme(scheme)) << scheme;
  }
  for (std::string_view scheme : kReservedUrlSchemes) {
    std::string upper(scheme);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& written : {std::string(scheme), upper}) {
      std::unique_ptr<MainBundle> app =
          bundle(R"({"bundleIdentifier":"a","URLSchemes":["quorin",")" + written + R"("]})");
      ASSERT_NE(app, nullptr);
      Result<DesktopEntry> made = desktopEntryForBundle(*app, "/opt/quorin/quorin", std::nullopt);
      ASSERT_FALSE(made.ok()) << written;
      EXPECT_NE(made.error().localizedDescription.find("\"" + written + "\" is a scheme of the desktop's own programs"),
                std::string::npos)
          << made.error().localizedDescription;
    }
  }
  for (const char* scheme : {"quorin", "https-x", "xhttp", "file2", "web+notes"}) {
    EXPECT_FALSE(isReservedUrlScheme(scheme)) << scheme;
  }
  EXPECT_EQ(entry(R"({"bundleIdentifier":"a","URLSchemes":["https-x","web+notes"]})").schemes,
            (std::vector<std::string>{"https-x", "web+notes"}));
}

// Without displayName the name is the bundle identifier; without schemes
// there is no MimeType key; without a container none is named.
TEST_F(DesktopEntryTest, DefaultsOfTheEntry) {
  DesktopEntry made = entry(R"({"bundleIdentifier":"com.quorin.bare","SocialAppID":""})");
  EXPECT_EQ(made.name, "com.quorin.bare");
  EXPECT_TRUE(made.schemes.empty());
  EXPECT_EQ(made.exec, "/opt/quorin/quorin --main-bundle " + folder_.path() + "/Test.app --launch-url %u");
  EXPECT_EQ(desktopEntryText(made).find("MimeType"), std::string::npos);
}

// What cannot stand in an entry is refused with its reason.
TEST_F(DesktopEntryTest, RefusesWhatCannotStandInAnEntry) {
  struct Case {
    const char* info;
    std::optional<std::string> container;
    const char* reason;
    std::string executable = "/opt/quorin/quorin";
  } cases[] = {
      {R"({"bundleIdentifier":"a","URLSchemes":"quorin"})", {}, "URLSchemes is not a list of texts"},
      {R"({"bundleIdentifier":"a","URLSchemes":["quorin",7]})", {}, "URLSchemes is not a list of texts"},
      {R"({"bundleIdentifier":"a","URLSchemes":["no scheme"]})", {}, "\"no scheme\" is not a URL scheme"},
      {R"({"bundleIdentifier":"a","URLSchemes":["x-y","9lives"]})", {}, "\"9lives\" is not a URL scheme"},
      {R"({"bundleIdentifier":"a","URLSchemes":["a\nb"]})", {}, "\"a\\nb\" is not a URL scheme"},
      {R"({"bundleIdentifier":"a","SocialAppID":"1 2"})", {}, "SocialAppID \"1 2\" does not make a URL scheme"},
      {R"({"bundleIdentifier":"a","SocialAppID":12})", {}, "SocialAppID is not a text"},
      {R"({"bundleIdentifier":"a","displayName":3})", {}, "displayName is not a text"},
      {R"({"bundleIdentifier":"a","displayName":""})", {}, "displayName is empty"},
      {R"({"bundleIdentifier":"a;b"})", {}, "bundleIdentifier \"a;b\" cannot name a desktop entry"},
      {R"({"bundleIdentifier":"a\tb"})", {}, "bundleIdentifier \"a\\tb\" cannot name a desktop entry"},
      {R"({"bundleIdentifier":"a"})", std::string("/tmp/line\nbreak"), "holds a control character"},
      {R"({"bundleIdentifier":"a"})", std::string("/tmp/\xFF"), "is not UTF-8"},
      {R"({"bundleIdentifier":"a"})", {}, "the executable \"/opt/100%/quorin\" holds a '%'", "/opt/100%/quorin"},
      {R"({"bundleIdentifier":"a"})", {}, "the executable \"/opt/a\\u0007b\" holds a control character", "/opt/a\ab"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MainBundle> app = bundle(c.info);
    ASSERT_NE(app, nullptr) << c.info;
    Result<DesktopEntry> made = desktopEntryForBundle(*app, c.executable, c.container);
    ASSERT_FALSE(made.ok()) << c.info;
    EXPECT_NE(made.error().localizedDescription.find(c.reason), std::string::npos)
        << c.info << ": " << made.error().localizedDescription;
  }
}

// The line launches as written: GIO's own launch of the entry runs a
// recording program in a folder whose name needs every kind of quoting (but
// '%', refused above), on an app folder and a container whose names need
// every kind, and the program receives each argument byte for byte.
TEST_F(DesktopEntryTest, GioLaunchesTheExecLineAsWritten) {
  const std::string awkward = "a b \"q\" 'x' $HOME `id` \\ %u 100% ;&|<>~*?#()";
  std::string noPercent = awkward;
  std::erase(noPercent, '%');
  const std::string programFolder = folder_ / ("bin " + noPercent);
  std::filesystem::create_directories(programFolder);
  const std::string program = programFolder + "/record";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
  ::chmod(program.c_str(), 0755);

  std::unique_ptr<MainBundle> app = bundle(R"({"bundleIdentifier":"com.quorin.app"})", "App " + awkward);
  const std::string container = folder_ / ("container " + awkward);
  Result<DesktopEntry> made = desktopEntryForBundle(*app, program, container);
  ASSERT_TRUE(made.ok()) << made.error().localizedDescription;

  g_autoptr(GKeyFile) file = g_key_file_new();
  const std::string text = desktopEntryText(made.value());
  ASSERT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_keyfile(file);
  ASSERT_NE(info, nullptr) << "GIO did not accept the entry:\n" << text;
  const std::string url = "quorin://note/1?q=a%20b";
  GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error)) << error->message;

  const std::string recorded = program + ".args";
  ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(recorded); })) << "the program did not run";
  EXPECT_EQ(testing::slurp(recorded), program + "\n--main-bundle\n" + app->bundlePath() + "\n--container\n" +
                                          container + "\n--launch-url\n" + url + "\n");
}

// Install puts the entry first for each scheme and keeps every other group,
// key, handler and comment; remove then gives back the text without the
// entry.
TEST_F(DesktopEntryTest, MimeappsKeepsOtherEntriesAndRemoveRestores) {
  DesktopEntry made = entry(R"({"bundleIdentifier":"com.quorin.app","URLSchemes":["quorin","other"]})");
  const std::string before =
      "# the user's own\n"
      "\n"
      "[Added Associations]\n"
      "text/plain=editor.desktop;\n"
      "\n"
      "[Default Applications]\n"
      "text/html=browser.desktop;\n"
      "x-scheme-handler/quorin=older.desktop;com.quorin.app.desktop;\n"
      "x-scheme-handler/keep=com.quorin.other.desktop;\n";
  Result<std::string> installed = mimeappsWithDefaults(before, made);
  ASSERT_TRUE(installed.ok());
  g_autoptr(GKeyFile) file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_data(file, installed.value().data(), installed.value().size(),
                                        G_KEY_FILE_KEEP_COMMENTS, nullptr));
  auto raw = [&file](const char* group, const char* key) {
    g_autofree gchar* read = g_key_file_get_value(file, group, key, nullptr);
    return std::string(read != nullptr ? read : "<absent>");
  };
  EXPECT_EQ(raw("Default Applications", "x-scheme-handler/quorin"), "com.quorin.app.desktop;older.desktop;");
  EXPECT_EQ(raw("Default Applications", "x-scheme-handler/other"), "com.quorin.app.desktop;");
  EXPECT_EQ(raw("Default Applications", "x-scheme-handler/keep"), "com.quorin.other.desktop;");
  EXPECT_EQ(raw("Default Applications", "text/html"), "browser.desktop;");
  EXPECT_EQ(raw("Added Associations", "text/plain"), "editor.desktop;");
  EXPECT_NE(installed.value().find("# the user's own"), std::string::npos);

  // A second install changes nothing.
  Result<std::string> again = mimeappsWithDefaults(installed.value(), made);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), installed.value());

  Result<std::optional<std::string>> removed = mimeappsWithoutDefaults(installed.value(), made.desktopId);
  ASSERT_TRUE(removed.ok());
  ASSERT_TRUE(removed.value());
  // The text as it was, but for the entry, which stood behind an older
  // handler there (put there by hand: an install puts it first).
  std::string expected = before;
  const std::string withEntry = "older.desktop;com.quorin.app.desktop;";
  expected.replace(expected.find(withEntry), withEntry.size(), "older.desktop;");
  EXPECT_EQ(*removed.value(), expected);
}

// Remove touches only the scheme defaults that name the entry: none there
// means nothing to write; a group the entry alone filled goes.
TEST_F(DesktopEntryTest, RemoveTakesOnlyTheEntrysDefaults) {
  const std::string id = "com.quorin.app.desktop";
  struct Case {
    std::string before;
    std::optional<std::string> after;
  } cases[] = {
      {"", std::nullopt},
      {"[Default Applications]\nx-scheme-handler/a=other.desktop;\n", std::nullopt},
      {"[Default Applications]\ntext/html=" + id + ";\n", std::nullopt},
      {"[Added Associations]\nx-scheme-handler/a=" + id + ";\n", std::nullopt},
      {"[Default Applications]\nx-scheme-handler/a=" + id + ";\n", std::string()},
      {"[X]\nk=v\n[Default Applications]\nx-scheme-handler/a=" + id + ";\nx-scheme-handler/b=b.desktop;" + id +
           ";\n",
       std::string("[X]\nk=v\n\n[Default Applications]\nx-scheme-handler/b=b.desktop;\n")},
  };
  for (const Case& c : cases) {
    Result<std::optional<std::string>> removed = mimeappsWithoutDefaults(c.before, id);
    ASSERT_TRUE(removed.ok()) << c.before;
    EXPECT_EQ(removed.value(), c.after) << c.before;
  }
}

// A mimeapps.list that is not a key file is refused, not rewritten.
TEST_F(DesktopEntryTest, MimeappsThatIsNotAKeyFile) {
  DesktopEntry made = entry(R"({"bundleIdentifier":"com.quorin.app","URLSchemes":["quorin"]})");
  for (const char* text : {"no group line\n", "[Default Applications\nx=y\n", "[A]\njust text\n"}) {
    Result<std::string> installed = mimeappsWithDefaults(text, made);
    ASSERT_FALSE(installed.ok()) << text;
    EXPECT_NE(installed.error().localizedDescription.find("not a key file"), std::string::npos);
    EXPECT_FALSE(mimeappsWithoutDefaults(text, made.desktopId).ok()) << text;
  }
}

}  // namespace
}  // namespace quorin
