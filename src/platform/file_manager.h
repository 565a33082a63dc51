#pragma once
// Showing a file in the desktop's file manager without ever running the file itself.
#include <functional>
#include <string>

namespace platform {

// Asks the file manager (org.freedesktop.FileManager1.ShowItems through `gdbus`) to show the
// folder of `file` with the file selected; when no file manager answers, opens the folder with
// `xdg-open`. Returns at once: the calls run on a thread of their own, whose children are never
// waited for by the caller. `report` gets the reason when xdg-open could not be started either
// (it runs on that thread).
void show_file_in_folder(const std::string& file, std::function<void(const std::string&)> report);

// Opens a folder with `xdg-open` without waiting; `report` as above.
void open_folder(const std::string& folder, std::function<void(const std::string&)> report);

// "file://" and the absolute path with every byte outside the unreserved set and "/"
// percent-encoded, so it is safe inside any quoting.
std::string file_uri(const std::string& absolute_path);

}  // namespace platform
