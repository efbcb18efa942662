/*
 * libzel umbrella header: every public header of the library, and the
 * emitter's.
 */
#ifndef ZEL_ZEL_H
#define ZEL_ZEL_H

#include <zel/base32.h>
#include <zel/hostname.h>
#include <zel/logging.h>
#include <zel/mastership.h>
#include <zel/os.h>
#include <zel/os_version.h>
#include <zel/os_rsh.h>
#include <zel/os_xml.h>
#include <zel/patricia.h>
#include <zel/platform.h>
#include <zel/replicate.h>
#include <zel/xmlrpc.h>

#include <ka/ka.h>

#endif /* ZEL_ZEL_H */
