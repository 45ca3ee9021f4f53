// The maker's site. build.mjs replaces this file with the build's site settings; these reserved example
// names serve an unconfigured build, which then talks to nobody.
export const siteRoot = 'https://ostrel.example/';
export const supportAddress = 'support@ostrel.example';
