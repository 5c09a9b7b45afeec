#include <QtGlobal>

// Static libraries made only of Qt resources need an exported symbol to call, or the linker drops them.
int tarvexInitResources()
{
    Q_INIT_RESOURCE(resources);
    return 1;
}
