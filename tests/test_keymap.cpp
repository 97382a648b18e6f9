// The keyboard map from the library's configuration: entries beyond the library's keys dropped,
// every other one read as before, and the configuration file left as it was.
#include <allegro.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "allegro_env.h"
#include "platform/keymap.h"

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

TEST(LibraryKeymap, DropsEntriesBeyondTheLibrarysKeysAndLeavesTheFileAsItWas) {
    const struct {
        int keycode;
        const char* value;  // as written in the file
        int read;           // what the keyboard driver reads for it after the mend
    } cases[] = {
        {10, "59", 59},             // Escape: a valid entry keeps working
        {11, "126", KEY_MAX - 1},   // the last key the library has
        {12, "127", 0},             // KEY_MAX: one beyond
        {13, "99999", 0},           // far beyond, inside the library's data
        {14, "100000000", 0},       // far beyond, outside it: the reported crash
        {15, "0x7e", KEY_MAX - 1},  // hexadecimal, as the driver reads it
        {16, "0x7f", 0},            //
        {17, "12abc", 12},          // read up to the first character that is no digit
        {18, "-5", -5},             // below 1: the driver takes no entry, nothing to drop
        {19, "99999999999", 0},     // beyond int, read by the driver as 1215752191
        {20, "4294967355", 59},     // beyond int, read by the driver as 59: kept
        {21, "", -1},               // empty: no entry
    };
    std::string text = "# keyboard\n[xkeymap]\n";
    for (const auto& c : cases) {
        text += "keycode" + std::to_string(c.keycode) + " = " + c.value + "\n";
    }
    text += "[system]\nlanguage = en\n";
    char path[] = "/tmp/zarn-keymap-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);

    headlessAllegro();
    set_config_file(path);
    mendLibraryKeymap();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("keycode") + std::to_string(c.keycode) + " = " + c.value);
        EXPECT_EQ(get_config_int("xkeymap", ("keycode" + std::to_string(c.keycode)).c_str(), -1),
                  c.read);
    }
    EXPECT_STREQ(get_config_string("system", "language", ""), "en");
    // The library writes a changed configuration back to its file when it is replaced or at exit.
    set_config_data("", 0);
    EXPECT_EQ(fileBytes(path), text) << "the configuration file changed";
    override_config_file(nullptr);
    unlink(path);
}

}  // namespace
