// The watch on the open X connection: an X error, or the server going away, ends the run with
// one clear line.
#pragma once

// Ends the run like an X error when the connection to the X display has been closed from the
// other end (the X server went away). Does nothing when there is no X connection.
void checkDisplayConnection();

// Makes X errors end the run with one clear line on standard output and status `status`, instead
// of the X library's default report.
void watchDisplayErrors(int status);
