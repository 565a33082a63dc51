#include "platform/file_manager.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace platform {

namespace {

// Long enough for a file manager that has to start first; a bus without one answers at once.
constexpr int kShowItemsTimeoutSeconds = 5;

using Report = std::function<void(const std::string&)>;

// Runs a program found by name and waits for it on the calling thread (never the UI thread).
ProcessOutcome run_found(const std::string& name, std::vector<std::string> args) {
    std::optional<std::filesystem::path> program = find_program(name);
    if (!program) {
        ProcessOutcome missing;
        missing.error = name + " not found";
        return missing;
    }
    args.insert(args.begin(), program->string());
    return run_process(args);
}

void xdg_open_folder(const std::string& folder, const Report& report) {
    ProcessOutcome outcome = run_found("xdg-open", {folder});
    if (outcome.state == ProcessOutcome::State::not_started && report) report(outcome.error);
}

void in_background(std::function<void()> job) {
    try {
        std::thread([job = std::move(job)] {
            try {
                job();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "file manager: %s\n", e.what());
            }
        }).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "file manager: %s\n", e.what());
    }
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute_path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

void show_file_in_folder(const std::string& file, Report report) {
    std::string folder = std::filesystem::path(file).parent_path().string();
    // The URI is percent-encoded, so it cannot end the quoted string of the argument's text.
    std::string items = "['" + file_uri(file) + "']";
    in_background([file, folder, items, report = std::move(report)] {
        ProcessOutcome shown = run_found(
            "gdbus",
            {"call", "--session", "--timeout", std::to_string(kShowItemsTimeoutSeconds), "--dest",
             "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
             "--method", "org.freedesktop.FileManager1.ShowItems", items, ""});
        if (!shown.succeeded()) xdg_open_folder(folder, report);
    });
}

void open_folder(const std::string& folder, Report report) {
    in_background([folder, report = std::move(report)] { xdg_open_folder(folder, report); });
}

}  // namespace platform
