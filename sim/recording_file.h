// A file the simulator records the port into (the trace or the VCD).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace tirelk {

class RecordingFile {
public:
    // Creates (or truncates) path on a descriptor above 2, so that a closed
    // standard stream is never taken over by a recording. Null on failure,
    // with error set to one line.
    static std::unique_ptr<RecordingFile> create(const char* what, const std::string& path, std::string& error);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    std::FILE* file() const { return file_; }
    // Whether path names this file (also through a link).
    bool is(const std::string& path) const;

    void flush();
    // Flushes and, the first time something could not be written, says so on
    // standard error. True when everything was written.
    bool check(const std::string& program);

private:
    RecordingFile(const char* what, std::string path, std::FILE* file);

    const char* what_;
    std::string path_;
    std::FILE* file_;
    int error_ = 0;  // errno of the first failed write
    bool reported_ = false;
};

}  // namespace tirelk
