#pragma once
// FrameCache: the one owner of a frame cache folder. It knows the folder, the frame file names,
// what counts as a frame, the listing, the size, clearing, the editor's deleting and dense
// renumbering, and the lock beside the folder ("temp_recording.lock") that a recording holds.
// The rule "no change while another program records into this cache" lives here: every change
// goes through a Guard, which holds that lock for its own life. The lock file says what its
// holder does (records, builds) and holds the cache's stamp, which every change renews.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame_cache_size.h"
#include "platform/file_lock.h"

class FrameCache {
  public:
    // The owner of the cache at `dir` in this program: one object per folder (the path made
    // absolute and normal), made at its first use and kept for the program's life.
    static FrameCache& at(const std::string& dir);

    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    const std::string& dir() const { return dir_; }
    // The lock file beside the folder: "<folder>.lock".
    const std::string& lock_path() const { return lock_path_; }

    // ---- names and listing ----
    // "frame_" + index zero-padded to at least six digits + ".png".
    static std::string frame_name(std::size_t index);
    // A frame is a file whose name ends in ".png" (letter case counts).
    static bool is_frame_name(const std::string& name);
    std::string path_of(const std::string& name) const;
    // The frame names (not paths), in plain sorted order (by character codes); folders are left
    // out whatever their name. Throws std::filesystem::filesystem_error when the folder cannot
    // be listed.
    std::vector<std::string> list() const;
    bool exists() const;
    // True when the folder holds any entry at all (a file or a folder).
    bool has_entries() const;
    // Bytes of the regular files directly inside (subfolders do not count); 0 without a folder.
    // A file under several names (filled slots are hard links to one frame) counts once. Followed
    // from the folder's changes (FrameCacheSize), so asking costs no walk of the folder.
    std::uint64_t size_bytes() const;

    // Grows with every change this program makes through the owner (a start's emptying, a
    // clear, a cut, a renumbering).
    std::uint64_t generation() const { return generation_.load(); }
    // A random mark kept in the lock file, which every program renews under the lock before and
    // after each change it makes (a start's emptying, a clear, a cut, a renumbering). A list read
    // after the stamp is still the folder's when the stamp, the generation and the names are
    // unchanged, whichever program changed the frames meanwhile. "" when none can be read (no
    // program has written one, or another program's write failed and emptied the file; after
    // this program's own failed write its own stamp stands while nobody writes the file).
    std::string stamp() const;
    // The id of the recording whose frames the cache holds: a random mark made by the reset that
    // starts it, kept in the lock file and through every cut and renumbering, by any program. ""
    // after a clear or a removal, and for a cache whose lock file names none.
    std::string recording_id() const;
    // Each name's slot in the frame grid of the recording `recording`, as noted when its frame was
    // named (slot_frame_path) and carried along by every rename this program makes; -1 for a
    // name that holds no frame of that recording. For the sound recorded in those slots. Known
    // in this program for the recording whose reset it made; none for a cache that names no
    // recording or another one, and once another program has begun to renumber the frames
    // (their old names are lost then).
    std::optional<std::vector<long long>> slots_of(const std::string& recording,
                                                   const std::vector<std::string>& names) const;
    // The path of the frame of slot `slot` of the recording this program's reset began:
    // frame_name(slot) in the folder, noted as that slot's frame in the same step, before the
    // file is written.
    std::string slot_frame_path(long long slot);

    // ---- the lock between programs ----
    enum class Claim {
        taken,  // this program holds the lock
        busy,   // another program holds it
        failed  // the lock file could not be made or locked; see the error text
    };
    // Held while it lives: no other program can start recording into the cache, and a change
    // is allowed only when ok(). Within this program guards and the recording's claim share one
    // lock, so they never refuse each other.
    class Guard {
      public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard();
        // True when no other program holds the lock. A lock file that cannot be made counts as
        // free: no other program can have taken it either.
        bool ok() const { return claim_ != Claim::busy; }
        Claim claim() const { return claim_; }
        const std::string& error() const { return error_; }

      private:
        friend class FrameCache;
        Guard(FrameCache* owner, Claim claim, std::string error);
        FrameCache* owner_;  // set while this guard counts as a user of the lock
        Claim claim_;
        std::string error_;
    };
    Guard guard();
    // True when another program holds the lock now. Makes no lock file.
    bool held_by_other_program();
    // What the program that holds the lock does, as its lock file says.
    enum class Activity {
        none,       // no other program holds the lock (one that died holds nothing)
        recording,  // its recording claims the cache
        building,   // it builds a video from the cache
        changing    // it clears, cuts or renumbers, or says nothing readable
    };
    Activity other_program_activity();
    // The text key of a box that refuses an action while another program holds the lock: it
    // says what that program does.
    const char* busy_text_key();

    // The recording's hold on the lock, from its start until it is built or thrown away.
    Claim claim_for_recording(std::string* error = nullptr);
    void release_recording_claim();
    bool recording_claimed() const;

    // ---- what this program does with the cache ----
    // The recording writes frames while it runs unpaused (set by the engine's thread that
    // starts, pauses, resumes and stops it); builds read the cache while they run.
    void set_recording_running(bool running) { recording_running_ = running; }
    bool recording_running() const { return recording_running_.load(); }
    void build_started();
    void build_ended();
    bool build_running() const { return builds_running_.load() > 0; }
    // True while this program writes (a running recording) or reads (a build) the cache: the
    // editor must neither delete nor rename a frame then.
    bool busy_here() const { return recording_running_.load() || builds_running_.load() > 0; }

    // ---- changes ----
    // Deletes the folder with everything in it (errors ignored: what cannot go stays) and makes
    // it again with its missing parents. Throws std::filesystem::filesystem_error when it cannot
    // be made again. The caller holds a guard.
    void clear();
    // Empties the cache for a new recording: removes the folder and makes it again, and gives
    // the cache a new recording id, which it returns. Throws on either failure.
    std::string reset();
    // Removes the folder with everything in it (a discarded recording); errors are ignored.
    void remove();

    struct DeleteResult {
        int deleted = 0;  // files removed
        int failed = 0;   // files still there (no permission, a folder in the way...)
    };
    // Deletes every name of `names` whose `doomed[position]` is true. A file that is already
    // gone counts as neither deleted nor failed.
    DeleteResult delete_frames(const std::vector<std::string>& names,
                               const std::vector<bool>& doomed);

    struct ReindexResult {
        int listed = 0;            // frame names found
        int left_unnamed = 0;      // files that should have been renamed and were not
        std::string stopped_at{};  // the name that could not take its new one; empty: all done
        std::string error{};       // why
        bool ok() const { return stopped_at.empty(); }
    };
    // Renames the frames, in sorted order, to frame_name(0), (1), ... A rename never replaces a
    // file: when a new name is taken (a stray ".png" or a seven-digit frame number breaks the
    // order) or a rename fails, it stops there and every file keeps its content. Where the file
    // system has neither a rename that refuses to replace nor hard links, a plain rename goes
    // to a name seen free; the caller's guard keeps other programs out meanwhile. Throws
    // std::filesystem::filesystem_error when the folder cannot be listed.
    ReindexResult renumber();

    // The two calls a renumbering tries before a plain rename, as the system's calls: 0, or -1
    // with errno set. Kept in one place so that a test can stand for a file system that has
    // neither; no such file system can be mounted where the tests run.
    struct RenameCalls {
        int (*rename_no_replace)(const char* from, const char* to);
        int (*link)(const char* from, const char* to);
    };
    static RenameCalls& rename_calls();

  private:
    explicit FrameCache(std::string dir);
    class Change;
    // Counts one user of the lock, taking it for the first; releases with the last.
    Claim _take(std::string* error);
    void _drop();
    // Counts a change and writes a new stamp, under the lock.
    void _changed();
    // The cache holds no recording from now on (a clear, a removal, a reset's start).
    void _forget_recording();
    // The lock file's content from this program's state: the stamp and what it does. A write
    // that fails changes nothing this program knows. Called with mutex_ held.
    void _publish();
    // True when the lock file's content `record` leaves this program's own marks standing: it
    // is what this program last wrote there, or the empty file its own failed write left, not
    // touched since. Called with mutex_ held.
    bool _marks_stand(const std::string& record) const;
    // The stamp, the recording id and the names' mark as this program is to take them now: its
    // own while it holds the lock or while they stand, else the lock file's. With mutex_ held.
    struct Marks {
        std::string stamp, recording, names;
    };
    Marks _marks() const;
    // Notes `slot` (-1: none) as the slot of frame_name(number). With mutex_ held.
    void _name_slot(std::size_t number, long long slot);
    // Whether another program holds the lock now, and the lock file's content as read then.
    bool _look(std::string* content);

    const std::string dir_;
    const std::string lock_path_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> recording_running_{false};
    std::atomic<int> builds_running_{0};

    // Guards and the recording's claim, from any thread: the lock is held while users_ > 0.
    mutable std::mutex mutex_;
    platform::FileLock lock_;
    int users_ = 0;
    bool claimed_ = false;
    // The stamp in the lock file, read when the lock is taken and renewed by each change.
    std::string stamp_;
    // The recording id and the mark of the frames' names in the lock file, read with the stamp;
    // the names' mark is renewed by every reset and renumbering, whichever program makes it.
    std::string recording_;
    std::string names_;
    // The lock file as this program's failed write left it (device, inode, change time): while
    // it is so, nobody has written it since. Empty after a write that worked.
    std::string failed_write_;
    // The recording slots of the frame names, for `slots_recording_` while the names' mark is
    // still `slots_names_`: slot_of_number_[n] is the slot of frame_name(n), -1 for none.
    std::string slots_recording_;
    std::string slots_names_;
    std::vector<long long> slot_of_number_;
    // The folder's bytes, followed from its changes.
    mutable FrameCacheSize size_;
};
