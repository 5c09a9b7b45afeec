// Tarvex companion framework: placeholder layout.
//
// This folder stands where the companion framework's build goes. It holds the framework's layout
// (Info.plist, this umbrella header, the module map) so that the desktop application can ship,
// extract and offer it; it contains no compiled code. Replace it with the framework's real build
// before a release.

#import <Foundation/Foundation.h>

//! Project version number for Tarvex.
FOUNDATION_EXPORT double TarvexVersionNumber;

//! Project version string for Tarvex.
FOUNDATION_EXPORT const unsigned char TarvexVersionString[];
