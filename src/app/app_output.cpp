// The output file: numbered names, the format box, the save dialog and the file manager.
#include <cstdio>
#include <filesystem>

#include "app/app_window.h"
#include "capture/video_build.h"
#include "kit/tk.h"
#include "platform/file_manager.h"

namespace {

namespace fs = std::filesystem;

struct SplitPath {
    std::string dir;  // without trailing "/", but "/" itself stays; "" when there is none
    std::string name;
};

SplitPath split_path(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    std::string dir = path.substr(0, slash);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) dir = "/";
    return {dir, path.substr(slash + 1)};
}

// A path whose existence cannot be tested counts as free.
bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string ZideVizuveviApp::_get_unique_filename(const std::optional<std::string>& base_path) {
    // The engine names a silent fallback video beside an existing one by the same rule.
    if (base_path && !base_path->empty())
        return recorder::video_build::first_free_numbered(*base_path);
    return recorder::video_build::first_free_numbered(
        (fs::current_path() / ("video_rec" + _current_ext())).string());
}

void ZideVizuveviApp::_choose_build_target() {
    _kept_other_recording.clear();
    const std::string out = recorder->output_path.get();
    if (out.empty()) return;
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(out, ec);
    // Nothing there to lose; a folder there the build refuses with its own box.
    if (!fs::exists(there) || fs::is_directory(there)) return;
    if (recorder->built_here_from(out, recorder->frame_cache().recording_id())) return;
    const std::string beside = recorder::video_build::first_free_numbered(out);
    _kept_other_recording = out;
    recorder->output_path = beside;
    std::printf("📁 %s хранит другую запись: видео пойдёт в %s\n", out.c_str(), beside.c_str());
    std::fflush(stdout);
}

std::string ZideVizuveviApp::_current_ext() const {
    std::string format = combo_format ? combo_format->get() : std::string();
    for (char& c : format)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return format == "AVI" ? ".avi" : ".mp4";
}

void ZideVizuveviApp::on_format_changed(const std::string&) {
    std::string path = recorder->output_path.get();
    if (path.empty()) return;
    std::string ext = recorder::video_build::file_extension(path);
    recorder->output_path = path.substr(0, path.size() - ext.size()) + _current_ext();
}

void ZideVizuveviApp::choose_path() {
    if (is_compiling) return;
    std::string suggestion = split_path(_get_unique_filename()).name;
    kit::Args words = {"-initialfile", suggestion,   "-defaultextension",
                       _current_ext(), "-filetypes", "{{MP4 Video} {*.mp4}} {{AVI Video} {*.avi}}"};
    std::string chosen;
    for (;;) {
        chosen.clear();
        if (save_file_dialog) {
            ModalScope modal(*this);
            chosen = save_file_dialog(words);
        }
        if (chosen.empty()) return;
        // Tk's dialog leaves some names without the default extension (one starting with "$");
        // the encoder needs one to pick the container.
        if (recorder::video_build::file_extension(chosen).empty()) chosen += _current_ext();
        // Refused now, not after the recording: the folder's file system must hold the name
        // with the number it is given.
        const std::size_t limit = recorder::video_build::name_limit(split_path(chosen).dir);
        const std::size_t bytes = recorder::video_build::numbered_name_bytes(chosen);
        if (bytes <= limit) break;
        std::printf(
            "⚠️ Имя файла длиннее, чем принимает папка (%zu > %zu "
            "байт): "
            "%s\n",
            bytes, limit, chosen.c_str());
        std::fflush(stdout);
        _message_box("warning", lang::tr("err_name_too_long_title"),
                     lang::tr("err_name_too_long", {{"bytes", static_cast<long long>(bytes)},
                                                    {"limit", static_cast<long long>(limit)}}));
    }

    std::string final_path = _get_unique_filename(chosen);
    std::string ext = ascii_lower(recorder::video_build::file_extension(final_path));
    if (ext == ".avi") combo_format->set("AVI");
    if (ext == ".mp4") combo_format->set("MP4");
    recorder->output_path = final_path;
    std::printf("📁 Выбран путь сохранения: %s\n", final_path.c_str());
    std::fflush(stdout);
}

void ZideVizuveviApp::open_output_directory() {
    std::string shown = entry_link ? entry_link->get() : std::string();
    // The file is only ever shown, never opened: opening would run whatever handles its type.
    bool show_file = !shown.empty() && shown.rfind("📁", 0) != 0 && path_exists(shown);
    fs::path file = show_file ? fs::absolute(fs::path(shown)).lexically_normal() : fs::path();
    std::string folder = show_file ? file.parent_path().string() : fs::current_path().string();
    // Runs on the opener's thread; the box then opens on the UI thread, if the window lives.
    std::weak_ptr<int> alive = _alive;
    auto report = [this, alive, folder](const std::string& why) {
        std::printf("⚠️ Не удалось открыть папку: %s\n", why.c_str());
        std::fflush(stdout);
        kit::Tk::post([this, alive, folder] {
            if (alive.expired() || _closing) return;
            _message_box("info", lang::tr("info_title"),
                         lang::tr("dlg_no_folder_opener", {{"folder", folder}}));
        });
    };
    if (show_file)
        platform::show_file_in_folder(file.string(), report);
    else
        platform::open_folder(folder, report);
}
