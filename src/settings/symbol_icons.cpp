// The symbols that stand at the start or end of the interface texts and on buttons, and the
// desktop's symbolic icon of the same meaning that the windows draw in their place.
#include "settings/lang.h"

namespace lang {

const std::vector<std::pair<std::string, std::string>> SYMBOL_ICONS = {
    {"▶", "media-playback-start-symbolic"},
    {"⏸", "media-playback-pause-symbolic"},
    {"⏹", "media-playback-stop-symbolic"},
    {"✂", "edit-cut-symbolic"},
    {"📁", "folder-symbolic"},
    {"📂", "folder-open-symbolic"},
    {"🎙", "audio-input-microphone-symbolic"},
    {"🗑", "user-trash-symbolic"},
    {"📦", "package-x-generic-symbolic"},
    {"💽", "drive-harddisk-symbolic"},
    {"💾", "document-save-symbolic"},
    {"⚠", "dialog-warning-symbolic"},
    {"🎨", "color-select-symbolic"},
    {"🔴", "media-record-symbolic"},
    {"⏱", "preferences-system-time-symbolic"},
    {"🌓", "display-brightness-symbolic"},
    {"✕", "window-close-symbolic"},
    {"↺", "edit-undo-symbolic"},
};

}  // namespace lang
