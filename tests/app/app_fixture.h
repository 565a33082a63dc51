#pragma once
// A real main window on the test display, with its settings in a private folder. Each test gets
// a fresh toolkit, since the window is the toolkit's root.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_window.h"
#include "kit/tk.h"
#include "kit/widgets.h"
#include "platform/x11_capture.h"
#include "settings/lang.h"
#include "support/test_support.h"

namespace apptest {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline Rgb parse_hex(const std::string& hex) {
    unsigned v = std::stoul(hex.substr(1), nullptr, 16);
    return {static_cast<int>(v >> 16 & 0xff), static_cast<int>(v >> 8 & 0xff),
            static_cast<int>(v & 0xff)};
}

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// One pixel of the screen, as a user would see it.
inline Rgb screen_pixel(int x, int y) {
    platform::CaptureContext screen;
    platform::BgraView view = screen.grab({x, y, 1, 1});
    return {view.data[2], view.data[1], view.data[0]};
}

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display()) << "no test display (scripts/test starts one)";
        data_ = std::make_unique<testsupport::TempDir>();
        env_ = std::make_unique<testsupport::ScopedEnv>("LOCALAPPDATA", data_->path().c_str());
        write_settings_before_start();
        lang::set_language("ru");
        kit::set_appearance_mode("Dark");
        kit::TkOptions options;
        options.class_name = "Castwick";
        options.app_name = "castwick";
        tk_ = std::make_unique<kit::Tk>(options);
        tk_->set_error_handler([this](const std::string& message, const std::string&) {
            background_errors_.push_back(message);
        });
        app = std::make_unique<ZideVizuveviApp>();
        ASSERT_TRUE(tk_->run_until([this] { return app->winfo_ismapped(); }));
        tk_->update();
    }

    void TearDown() override {
        app.reset();
        tk_.reset();
        lang::set_language("ru");
    }

    // Runs before the window is built; the default leaves no settings file.
    virtual void write_settings_before_start() {}

    std::filesystem::path settings_file() const {
        return data_->path() / "Castwick" / "settings.json";
    }
    kit::Tk& tk() { return *tk_; }
    // Lets the toolkit draw and run its idle work (deferred deletes among it).
    void settle() {
        tk_->update();
        tk_->run_for(std::chrono::milliseconds(50));
        tk_->update();
    }
    bool wait_for_pixel(int x, int y, const Rgb& want) {
        return tk_->run_until([&] { return screen_pixel(x, y) == want; }, std::chrono::seconds(3));
    }

    std::unique_ptr<ZideVizuveviApp> app;
    std::vector<std::string> background_errors_;

  private:
    std::unique_ptr<testsupport::TempDir> data_;
    std::unique_ptr<testsupport::ScopedEnv> env_;

  protected:
    std::unique_ptr<kit::Tk> tk_;
};

// Gives the recorder a frame cache and an output file in `dir`, and no microphone.
inline void use_private_cache(ScreenRecorder& rec, const std::filesystem::path& dir) {
    rec.temp_dir = (dir / "temp_recording").string();
    rec.output_path = (dir / "video_record.mp4").string();
    rec.mic_enabled = false;
}

// The video frames ffprobe decodes from `video`; -1 when it cannot read the file.
inline long long probe_frame_count(const std::string& video) {
    auto r = testsupport::run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams",
                                       "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                                       "csv=p=0", video});
    if (r.exit_code != 0) return -1;
    return std::stoll(r.output);
}

}  // namespace apptest
