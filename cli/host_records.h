// SPDX-License-Identifier: MIT
// The tool's batch decisions for a host that runs the files itself (the
// Python package and its distributed batch): "pixtune --host-records VERB
// WORD..." answers with NUL-terminated fields on standard output, so that
// the host never parses, plans or explains a batch by code of its own.
// Not a user's command: it is in no usage line.
//
//   plan-command WORD...        the words after "python3 -m pixtune batch",
//                               parsed, checked and planned: code, messages
//                               (usage lines naming the module's command),
//                               then name, chain, the steps, the options and
//                               the jobs
//   plan FORMAT OVERWRITE OUT_DIR  the plan of the inputs (on standard
//                               input, each ended by a NUL byte) into
//                               OUT_DIR: the jobs, the refusals, the usage
//                               error
//   parse-options NAME WORD...  option words parsed for the task NAME: the
//                               messages, then the options
//   planned-words CHAIN OPTIONS... STEPS...  the tool's words that run a
//                               chunk of a plan (--planned)
//   make-out-dir DIR            mkdir -p: "" or the tool's line
//   stop-signals                the signals the batch takes as stops
//   progress-line DONE FAILED TOTAL ELAPSED_MS  the batch's progress line
//                               on a terminal at that point
//   system-reason MESSAGE IN OUT ERRNO  the errno the tool gives as the
//                               reason of a failed call's message (0: none),
//                               and the message as the tool prints it
//
// The answer begins with the field "version", the tool's. A field is "key"
// then its value; lists repeat their key (a job's key is
// followed by two values, its input and its output). The records' words
// are exactly host_records.cpp's, which python/pixtune/_planner.py reads.
#pragma once

namespace cli {

constexpr const char* host_records_option = "--host-records";

// Runs the verb on argv[0..argc-1] (the words after the option); returns
// the exit code: exit_ok with the fields written, else exit_usage.
int run_host_records(int argc, char** argv);

}  // namespace cli
