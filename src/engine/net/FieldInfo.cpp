#include <algorithm>
#include <vector>

#include "core/core.h"
#include "net/NetInternal.h"
#include "net/DeltaCommon.h"

namespace {

// The counts show which fields change most, to tune the table order (an
// unchanged tail of the table costs nothing on the wire).
std::vector<const netField_t*> ByUse(const std::vector<netField_t>& fields) {
    std::vector<const netField_t*> sorted;
    sorted.reserve(fields.size());
    for (const netField_t& f : fields) {
        sorted.push_back(&f);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const netField_t* a, const netField_t* b) { return a->used > b->used; });
    return sorted;
}

}  // namespace

void MSG_PrintFieldInfo() {
    Net::TraceLog().Notice("Entitystate fields in order of priority");
    Net::TraceLog().Notice("netField_t entityStateFields[] = {");
    for (const netField_t* f : ByUse(DeltaCoding::EntityFields())) {
        Net::TraceLog().Notice("{ NETF (%s), %i },", f->name, f->bits);
    }
    Net::TraceLog().Notice("};");
    Net::TraceLog().Notice("Playerstate fields in order of priority");
    Net::TraceLog().Notice("netField_t playerStateFields[] = {");
    for (const netField_t* f : ByUse(DeltaCoding::PlayerStateFields())) {
        Net::TraceLog().Notice("{ PSF(%s), %i },", f->name, f->bits);
    }
    Net::TraceLog().Notice("};");
}
