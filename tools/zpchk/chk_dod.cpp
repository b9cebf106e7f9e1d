#include "chk_dod.h"

#include "q7zepa32.h"

namespace zepa::chk {

bool chk_dod_file(const CHK_JOB& job, Reporter& reporter) {
    print_message(201, " ", job.dod.c_str());
    int err = 0;
    TREECB* h = TreeOpen(&err, job.dod.c_str(), 'o');
    if (h == nullptr) {
        print_message(202);
        reporter.error_mark = true;
        return true;
    }
    TreeClose(h);
    print_message(203);
    print_message(reporter.error_mark ? 199 : 198);
    return reporter.error_mark;
}

}  // namespace zepa::chk
