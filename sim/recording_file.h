// A file the simulator records the port into (the trace or the VCD).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "process/output.h"

namespace tirelk {

class RecordingFile {
public:
    // Opens path for writing on a descriptor above 2, so that a closed
    // standard stream is never taken over by a recording, without truncating
    // it yet: a run refused later leaves the file as it was. Null on
    // failure, with error set to one line.
    static std::unique_ptr<RecordingFile> open(const char* what, const std::string& path, std::string& error);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    std::FILE* file() const { return file_; }
    // Whether both are one regular file (also through a link). Devices such
    // as /dev/null may be named twice.
    bool same_file(const RecordingFile& other) const;

    // The run goes ahead: a regular file is emptied for the recording.
    void start();
    // The run was refused: nothing is written, and a file that this run
    // created is removed again.
    void discard();

    void flush();
    // Flushes and, the first time something could not be written, says so on
    // standard error. True when everything was written.
    bool check(const std::string& program);

private:
    RecordingFile(const char* what, std::string path, bool created, GuardedOut* out, std::FILE* file);

    const char* what_;
    std::string path_;
    bool created_;      // the file did not exist before this run
    GuardedOut* out_;   // owned by file_
    std::FILE* file_;
    bool reported_ = false;
};

}  // namespace tirelk
