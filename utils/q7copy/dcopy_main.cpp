// Q7COPY's start-up: the command line, the two directories, the list, the run.
#include <csignal>
#include <new>

#include "dcopy.h"
#include "text_out.h"

namespace q7copy {

int Dcopy::error(int code, const std::string& message, const std::string& detail) const {
    if (opt.verbose > 0) zepa::utils::out("\nQ7COPY ERROR: " + message + detail + "\n");
    // Command-line and directory errors are followed by the usage.
    if (opt.verbose > 0 && (code == DCOPY_BAD_PARAMETER || code == DCOPY_BAD_DIRECTORY)) zepa::utils::out(dcopy_usage());
    return code;
}

void Dcopy::say(int level, const std::string& text) const {
    if (opt.verbose >= level) zepa::utils::out(text);
}

namespace {

int run_all(Dcopy& run) {
    if (run.opt.params.size() < 2) return run.error(DCOPY_BAD_PARAMETER, "Skipped mandatory parameter");
    if (run.opt.params.size() == 2) run.opt.params.push_back("*.*");
    run.say(5, dcopy_settings(run.opt));
    if (const int rc = dcopy_check_dir(run, run.opt.params[0], run.src_dir)) return rc;
    if (const int rc = dcopy_check_dir(run, run.opt.params[1], run.dst_dir)) return rc;
    // Building the list follows the source switches; the run starts again
    // from the command line's source directory.
    const std::string first_source = run.src_dir;
    if (const int rc = dcopy_build_list(run)) return rc;
    run.src_dir = first_source;
    return dcopy_run(run);
}

}  // namespace

int dcopy_main(int argc, char** argv) {
    // A file-size limit then shows as a write error, not a killed process
    // with a half-written destination.
    std::signal(SIGXFSZ, SIG_IGN);
    Dcopy run;
    if (argc < 2) {
        zepa::utils::out(dcopy_usage());
        return DCOPY_OK;
    }
    int code = DCOPY_OK;
    std::string message, detail;
    switch (dcopy_parse(argc, argv, run.opt, code, message, detail)) {
    case ParseResult::Usage:
        zepa::utils::out(dcopy_usage());
        return DCOPY_OK;
    case ParseResult::Version:
        zepa::utils::out("\n=(R55)=  q7Copy  Version 1.03+\n");
        return DCOPY_OK;
    case ParseResult::Error:
        return run.error(code, message, detail);
    case ParseResult::Run:
        break;
    }
    try {
        return run_all(run);
    } catch (const std::bad_alloc&) {
        return run.error(DCOPY_NO_MEMORY, "Not enough memory");
    }
}

}  // namespace q7copy
