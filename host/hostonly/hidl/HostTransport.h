#pragma once

// Host only: the transport between processes, for the generated-code equivalents of a HAL
// package (their proxies and stubs) and for host tools. This header gathers the transport's
// headers, each of one job; include the one you need:
//   <hidl/HostWireFormat.h>       the layout of a message
//   <hidl/HostWireEncoding.h>     encoding and decoding the arguments in a payload
//   <hidl/HostProxyStub.h>        the proxy/stub contract, one-way calls included
//   <hidl/HostServing.h>          serving a service and finding a remote one
//   <hidl/HostCallingIdentity.h>  the caller of the call being served
//   <hidl/HostTransportTesting.h> faults, hooks and a connection to oneself, for tests
//
// A process that configured its thread pool (configureRpcThreadpool) and then registers a
// service serves it through an AF_UNIX SOCK_SEQPACKET socket in the host runtime folder, named
// by descriptor and instance. Another process's getService connects to it and gets a proxy.
// Each connection carries calls both ways: interface objects passed in a call (a client's
// callback) are exported on that connection, and the peer's proxy of them calls back over it.
//
// One message per call or reply (<hidl/HostWireFormat.h>): a WireHeader, then the payload,
// which is each argument in turn: a record's fixed-layout bytes (pointers sent as zero) followed by
// the bytes of each of its strings with their NUL and of each of its vectors, in field order; a
// 32-bit handle for an interface reference (0 for null); a 32-bit integer for a number. A message
// of more than kRecordBytes travels as several records, sent and received back to back.
//
// The receiver checks every length and terminator against the bytes that arrived before it
// uses any of them; a call that fails a check is answered BAD_VALUE without reaching the
// service, and a message whose framing is wrong closes the connection.

#include <hidl/HostCallingIdentity.h>
#include <hidl/HostProxyStub.h>
#include <hidl/HostServing.h>
#include <hidl/HostTransportTesting.h>
#include <hidl/HostWireEncoding.h>
#include <hidl/HostWireFormat.h>
