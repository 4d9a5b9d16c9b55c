// key-recast's --output=FILE, all or nothing: the keys go into a new file
// beside FILE, which replaces FILE only once it is whole and on disk; on
// any failure, die and fatal signals included, the new file is removed
// and FILE stays as it was.
#pragma once

// Creates the new file beside `path`, readable by its owner alone, and
// makes it standard output. Ends the run with a message when it cannot.
void output_file_open(const char *path);

// Flushes standard output, has the new file written to disk, closes it and
// renames it over the path. False, with the message printed and the new
// file removed, when a step fails.
bool output_file_commit();
