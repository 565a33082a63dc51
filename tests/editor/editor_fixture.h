#pragma once
// Frame caches on disk for the editor tests, and an editor window on the test display with its
// dialogs recorded instead of shown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "capture/frame_cache.h"
#include "kit/tk.h"
#include "kit/widgets.h"
#include "settings/lang.h"
#include "support/test_support.h"

namespace editortest {

namespace fs = std::filesystem;

// A small PNG whose pixels carry the frame number, so every file's content is its own.
inline void write_frame(const fs::path& file, int number, int width = 16, int height = 8) {
    cv::Mat img(height, width, CV_8UC3,
                cv::Scalar(number & 0xff, (number >> 8) & 0xff, (number >> 16) & 0xff));
    ASSERT_TRUE(cv::imwrite(file.string(), img)) << file;
}

// Frames frame_000000.png .. for the given numbers.
inline void write_frames(const fs::path& dir, const std::vector<int>& numbers, int width = 16,
                         int height = 8) {
    fs::create_directories(dir);
    for (int n : numbers) write_frame(dir / FrameCache::frame_name(n), n, width, height);
}

inline std::vector<int> range(int from, int to) {  // [from, to)
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

// name -> bytes of every entry of the folder.
inline std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir))
        m[e.path().filename().string()] = testsupport::read_file(e.path());
    return m;
}

// Makes `dir` read-only for the life of the object, so its files cannot be deleted or renamed.
// Root ignores folder permissions, so under root the process also acts as "nobody" meanwhile
// (the folders above are opened for it to pass through).
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
        for (fs::path p = dir.parent_path(); p.has_relative_path(); p = p.parent_path())
            if (p.string().rfind("/tmp/", 0) == 0) chmod(p.c_str(), 0755);
        EXPECT_EQ(chmod(dir.c_str(), 0555), 0);
        if (geteuid() == 0) {
            EXPECT_EQ(seteuid(kNobody), 0);
            was_root_ = true;
        }
    }
    ~ReadOnlyFolder() {
        if (was_root_) seteuid(0);
        chmod(dir_.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  private:
    static constexpr uid_t kNobody = 65534;
    fs::path dir_;
    bool was_root_ = false;
};

struct Shown {
    FrameEditorWindow::Dialog kind;
    std::string title, message;
};

// A fresh interpreter and main window for each test, and the dialog hook, the language and the
// open editors put back after it: the suite runs as one process.
class EditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display()) << "the editor tests need the test display";
        lang::set_language("en");
        kit::set_appearance_mode("Dark");
        kit::TkOptions options;
        options.class_name = "Castwick";
        tk_ = std::make_unique<kit::Tk>(options);
        tk_->set_error_handler([this](const std::string& message, const std::string&) {
            background_errors.push_back(message);
        });
        main = std::make_unique<kit::MainWindow>();
        main->geometry("200x100+0+0");
        FrameEditorWindow::dialog = [this](FrameEditorWindow&, FrameEditorWindow::Dialog kind,
                                           const std::string& title, const std::string& message) {
            dialogs.push_back({kind, title, message});
        };
        cache = tmp.path() / "cache";
    }
    void TearDown() override {
        FrameEditorWindow::close_all();
        tk_->update();
        main.reset();
        tk_.reset();
        lang::set_language("ru");
    }

    FrameEditorWindow& open() {
        FrameEditorWindow& e = FrameEditorWindow::open(*main, [this] { ++builds; }, cache.string());
        settle();
        return e;
    }
    void settle() {
        tk_->update();
        tk_->run_for(std::chrono::milliseconds(30));
        tk_->update();
    }
    // Until the editor stands at its final size and place: at least as large as its contents
    // ask (it widens itself for them once it is built), and a full round of the toolkit's
    // pending events and idle work moves none of its controls any more.
    bool settle_geometry(FrameEditorWindow& e) {
        auto place = [&] {
            std::vector<int> at = {e.winfo_rootx(), e.winfo_rooty(), e.winfo_width(),
                                   e.winfo_height()};
            for (kit::Widget* w : {static_cast<kit::Widget*>(e.btn_build.get()),
                                   static_cast<kit::Widget*>(e.btn_autotrim.get())})
                for (int v : {w->winfo_rootx(), w->winfo_rooty(), w->winfo_width()})
                    at.push_back(v);
            return at;
        };
        return tk_->run_until([&] {
            tk_->update();
            std::vector<int> before = place();
            tk_->update();
            return e.winfo_ismapped() && e.btn_build->winfo_ismapped() &&
                   e.winfo_width() >= std::stoi(tk_->call({"winfo", "reqwidth", e.path()})) &&
                   e.winfo_height() >= std::stoi(tk_->call({"winfo", "reqheight", e.path()})) &&
                   place() == before;
        });
    }
    // The last dialog's message, "" when none was shown.
    std::string last_message() const { return dialogs.empty() ? "" : dialogs.back().message; }

    testsupport::TempDir tmp;
    fs::path cache;
    std::unique_ptr<kit::Tk> tk_;
    std::unique_ptr<kit::MainWindow> main;
    std::vector<Shown> dialogs;
    std::vector<std::string> background_errors;
    int builds = 0;
};

}  // namespace editortest
