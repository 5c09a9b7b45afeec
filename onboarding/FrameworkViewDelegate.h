#pragma once

namespace tarvex {

class FrameworkView;

// Told when a framework view has started a file drag of the extracted framework folder.
class FrameworkViewDelegate
{
public:
    virtual ~FrameworkViewDelegate() = default;
    virtual void frameworkViewWithFrameworkViewDidStartDragging(FrameworkView *frameworkView) = 0;
};

} // namespace tarvex
