// An xml/ file that reaches up into sync/: the checker must report it.
#include "storage/sync/folder_signature.h"
