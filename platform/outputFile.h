// Writing an output file so that its name only ever holds a complete file. The bytes
// go to an unnamed file in the target's folder (O_TMPFILE), or, where the file system
// has none, to a temporary name beside the target; the finished file then takes the
// target's name in one step (a link, or a rename that replaces what was there). Until
// then a failure, or the end of the process, leaves the old file as it was.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>

class TOutputFile {
public:
    // Opens the file that will become path. mode: the permission bits to create it
    // with (the umask applies). sync: flush the file and its folder to the disk
    // before Commit returns. nameless false takes the temporary name even where the
    // file system has nameless files. Raises std::runtime_error when it cannot be created.
    TOutputFile(const std::string& path, mode_t mode, bool sync = false, bool nameless = true);
    // A file that was not committed goes away.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Small pieces are gathered first, so that a small file takes one system call.
    void Write(std::string_view bytes);
    // The bytes written so far: the file's size once committed.
    uint64_t BytesWritten() const { return written_; }
    // Puts the complete file under its name, replacing an existing file of that name.
    // times (access, modification), when given, are the file's before it gets the name,
    // so that the name never shows other times (and --sync covers them too).
    void Commit(const struct timespec* times = nullptr);

private:
    std::string path_;
    std::string tempPath_; // the name in hand while one exists, else empty
    int fd_ = -1;
    bool anonymous_ = false; // an O_TMPFILE file, nameless until Commit
    bool sync_ = false;
    uint64_t written_ = 0;
    std::string pending_; // gathered bytes not yet in the file

    void WriteOut(std::string_view bytes);
    void Flush();

    void LinkIntoPlace();
    void RenameIntoPlace();
    void Discard();
};

// The permission bits (rwx for owner, group, others) of path; 0666 when it cannot be read.
mode_t PermissionBits(const std::string& path);
// The same from a stat of the file already taken; 0666 when there is none (nullptr).
mode_t PermissionBits(const struct stat* st);

// Whether name, without its folder, has the form of the temporary names above.
bool IsTemporaryOutputName(std::string_view name);

// For a process that ends on a signal: removes the temporary names in hand and keeps
// new ones from being made (any thread about to make one waits for the end).
void RemoveTemporaryFilesForExit();

// Creates the folder path (one level) unless a folder of that name exists. Raises
// std::runtime_error with the system's reason when it can be neither found nor made.
void CreateDirectoryIfMissing(const std::string& path);
