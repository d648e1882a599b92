// Stored report frames: BF_<date and time>.dat files in the log directory, kept while the server
// cannot be reached and sent (oldest first) once it answers again.
#pragma once

#include <string>

// The log directory as configured: an absolute system path is taken below VELMORA_ROOT; a path
// with a ".." element is refused (empty result).
std::string wqtLogDir(const char *logPath);
// Number of stored frames, or -1 when the directory cannot be opened.
int wqtCountStored(const std::string &dir);
// Stores a frame unless the directory is missing or holds maxFiles stored frames. Returns the
// count taken before storing, or -1 when nothing was stored.
int wqtStoreFrame(const std::string &dir, const unsigned char *frame, int len, int maxFiles);
// Reads the oldest stored frame (empty ones are removed on the way) into buf; returns its length
// and its path through path, or 0 when none is left.
int wqtReadOldestStored(const std::string &dir, unsigned char *buf, int size, std::string *path);
