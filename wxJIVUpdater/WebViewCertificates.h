#pragma once
// The certificate that the program trusts for the cloud host (the "qivCACertificate"
// setting, which curl takes as its CA bundle for the token request) is trusted by the web
// view as well, for the cloud and account hosts only: their pages then load over HTTPS
// under a certificate of their own, as in the demo's and the tests' cloud.
//
// UI thread only.
class wxWebView;

// Adds the exception to the view's browser context; nothing without the setting, or when
// the engine does not offer the call (logged).
void TrustCloudCertificate(wxWebView* view);
