// Block links: resolving link texts and moving values. Not resolved yet: links carry nothing.
#include "qorVM.h"

void qorMakeLinkLogic_TagsInputs(LogicFB *, int) {}
void qorMakeLinkLogic_TagsOutputs(LogicFB *, int) {}
void qorMaptoInputListValue(LogicFB *) {}
void qorMapfromOutputListValue(LogicFB *) {}
