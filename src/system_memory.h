#pragma once

// The memory this process may still take, in bytes: what the system reports available
// (MemAvailable in /proc/meminfo), or less where the process's control group or one above it
// (cgroup v2) sets a memory limit, what is left under the lowest. False when neither can be
// read.
bool availableMemory(double* bytes);

// MemAvailable from the text of /proc/meminfo, in bytes; false without it.
bool parseMemAvailable(const char* meminfo, double* bytes);

// What a control group leaves under its limit, in bytes, from the texts of its memory.max and
// memory.current; false where it sets no limit ("max") or they cannot be read.
bool parseCgroupRoom(const char* max, const char* current, double* bytes);

// The control group's path (from "/") in the text of /proc/self/cgroup: its cgroup v2 line
// "0::PATH"; false without one.
bool parseCgroupPath(const char* selfCgroup, const char** path, int* length);
