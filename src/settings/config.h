#pragma once
// Fixed capture constants, the paths of the frame cache, the settings file and the default output
// file, resource lookup beside the executable, and the settings file itself.
#include <nlohmann/json.hpp>
#include <string>

namespace config {

inline constexpr double FPS = 20.0;
inline constexpr int AUDIO_FS = 44100;
inline constexpr const char* VERSION = "2.0.2611.12";

// The settings file's JSON object; members we do not know are kept across saves.
using Settings = nlohmann::ordered_json;

// The frame cache folder, resolved once when the program starts; never created here.
extern const std::string TEMP_DIR;

std::string _resolve_temp_dir();
std::string resource_path(const std::string& filename);
std::string _settings_path();
Settings load_settings();
void save_settings(const Settings& data);
std::string get_default_output_path();

}  // namespace config
