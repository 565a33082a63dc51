#pragma once
// Fixed capture constants, the paths of the frame cache, the settings file and the default output
// file, resource lookup beside the executable, and the settings file itself.
//
// Paths use "/". The home folder is HOME, else the passwd entry. Every function reads the
// environment and the file system afresh on each call; only TEMP_DIR is fixed at start.
#include <nlohmann/json.hpp>
#include <string>

namespace config {

inline constexpr double FPS = 20.0;
inline constexpr int AUDIO_FS = 44100;
inline constexpr const char* VERSION = "2.0.2611.12";

// The settings file's JSON object; members we do not know are kept across saves.
using Settings = nlohmann::ordered_json;

// The frame cache folder, resolved once when the program starts; never created here. It is set
// during static initialisation: no other global may read it from its own initialiser.
extern const std::string TEMP_DIR;

// home/Videos/Castwick/temp_recording, or home/Documents/... when "Videos" is not a folder.
std::string _resolve_temp_dir();

// `filename` in the executable's folder, whether or not it is there (empty when that folder is
// unknown); never a path relative to the working directory.
std::string resource_path(const std::string& filename);

// The folder of the settings file and the diagnostic log: LOCALAPPDATA when set and not empty,
// else XDG_DATA_HOME (when absolute), else home/.local/share; then "Castwick". Not created here.
std::string data_dir();

// data_dir()/recorder.log, the diagnostic log.
std::string log_path();

// data_dir()/settings.json.
std::string _settings_path();

// The settings object, or an empty object when the file is missing, unreadable, not JSON, not an
// object, or its "lang" is not a text.
Settings load_settings();

// Writes `data` (indent 2, UTF-8 as itself) through a temporary file renamed over the old one.
// Failures are ignored: the old file, if any, stays whole.
void save_settings(const Settings& data);

// profile/Videos/video_record.mp4 when anything named "Videos" is there, else
// profile/Documents/video_record.mp4; profile = USERPROFILE when set, else HOME, else ""
// (relative).
std::string get_default_output_path();

}  // namespace config
