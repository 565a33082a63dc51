// The hardware scan: monitor options with their records, microphone options from PortAudio.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/app_window.h"
#include "settings/lang.h"

namespace castwick {

std::string monitor_label(int number, const platform::Rect& monitor) {
    return lang::tr("monitor_name", {{"i", static_cast<long long>(number)}}) + " (" +
           std::to_string(monitor.width) + "x" + std::to_string(monitor.height) + ")";
}

std::string microphone_label(const std::string& device_name) {
    std::string name = device_name.substr(0, device_name.find('('));
    const char* blanks = " \t\n\r\f\v";
    std::size_t first = name.find_first_not_of(blanks);
    name = first == std::string::npos
               ? std::string()
               : name.substr(first, name.find_last_not_of(blanks) - first + 1);
    return "🎙 " + name;
}

void read_system_audio_devices(const AudioDeviceVisitor& visit) {
    for (const platform::AudioDevice& device : platform::list_audio_devices()) visit(device);
}

std::vector<platform::Rect> read_system_monitors() {
    platform::CaptureContext screen;
    return screen.monitors();
}

}  // namespace castwick

void ZideVizuveviApp::_scan_hardware() {
    {
        std::vector<platform::Rect> monitors = monitor_source();
        for (std::size_t i = 1; i < monitors.size(); ++i) {
            std::string label = castwick::monitor_label(static_cast<int>(i), monitors[i]);
            available_monitors[label] = monitors[i];
            monitor_options.push_back(label);
        }
    }
    monitor_options.push_back(lang::tr("option_area"));

    // The system's own input (PortAudio's default device) comes first: the raw hardware devices
    // that usually precede it in PortAudio's order are held by the sound server and do not open.
    // Records are stored as the devices come, so those read before a failure stay.
    try {
        int index = 0;
        std::vector<std::string> labels;
        std::optional<std::pair<std::string, MicrophoneChoice>> system_default;
        audio_device_source([&](const platform::AudioDevice& device) {
            int i = index++;
            if (device.max_input_channels <= 0) return;
            std::string label = castwick::microphone_label(device.name);
            MicrophoneChoice choice{i, device.max_input_channels};
            available_mics[label] = choice;
            if (std::find(labels.begin(), labels.end(), label) == labels.end())
                labels.push_back(label);
            if (device.is_default_input) system_default.emplace(label, choice);
        });
        if (system_default) {
            // Its entry opens the default device itself, whatever shares its label.
            const std::string& label = system_default->first;
            available_mics[label] = system_default->second;
            labels.erase(std::find(labels.begin(), labels.end(), label));
            labels.insert(labels.begin(), label);
        }
        for (std::string& label : labels)
            if (std::find(mic_options.begin(), mic_options.end(), label) == mic_options.end())
                mic_options.push_back(std::move(label));
    } catch (...) {
        std::string label = lang::tr("mic_default");
        mic_options = {label};
        available_mics[label] = MicrophoneChoice{std::nullopt, 1};
    }
}

void ZideVizuveviApp::_rescan_hardware() {
    // A microphone plugged in since the last scan is listed too.
    try {
        audio_device_refresh();
    } catch (const std::exception& e) {
        std::printf(
            "⚠️ Не удалось перечитать список микрофонов: "
            "%s\n",
            e.what());
        std::fflush(stdout);
    }
    std::map<std::string, platform::Rect> old_monitors;
    std::map<std::string, MicrophoneChoice> old_mics;
    std::vector<std::string> old_monitor_options, old_mic_options;
    old_monitors.swap(available_monitors);
    old_mics.swap(available_mics);
    old_monitor_options.swap(monitor_options);
    old_mic_options.swap(mic_options);
    try {
        _scan_hardware();
        return;
    } catch (const std::exception& e) {
        std::printf(
            "⚠️ Не удалось перечитать мониторы, списки остались прежними: "
            "%s\n",
            e.what());
        std::fflush(stdout);
    }
    available_monitors.clear();
    available_mics.clear();
    monitor_options.clear();
    mic_options.clear();
    // The old entries under the current language's labels: the area entry and the default
    // microphone are recognised by theirs.
    for (std::size_t i = 0; i + 1 < old_monitor_options.size(); ++i) {
        auto it = old_monitors.find(old_monitor_options[i]);
        if (it == old_monitors.end()) continue;
        std::string label = castwick::monitor_label(static_cast<int>(i + 1), it->second);
        available_monitors[label] = it->second;
        monitor_options.push_back(label);
    }
    monitor_options.push_back(lang::tr("option_area"));
    auto relabel = [](const std::string& label, const MicrophoneChoice& choice) {
        return choice.id ? label : lang::tr("mic_default");
    };
    for (const auto& [label, choice] : old_mics) available_mics[relabel(label, choice)] = choice;
    for (const std::string& label : old_mic_options) {
        auto it = old_mics.find(label);
        mic_options.push_back(it == old_mics.end() ? label : relabel(label, it->second));
    }
}
