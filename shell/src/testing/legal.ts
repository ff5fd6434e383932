// A legal status as the settings window receives it from `legal_status`: the current terms
// wait for acceptance, the privacy notice has its own date and the licence none. A test
// names only what it changes.
import type { LegalStatus } from '../components/settings/pages/LegalPage';

export function legalStatus(overrides: Partial<LegalStatus> = {}): LegalStatus {
  return {
    required: true,
    termsVersion: '2026-09-07',
    privacyVersion: '2026-09-01',
    acceptedAt: null,
    terms: {
      title: 'Terms of use',
      updated: '2026-09-07',
      html: '<h1>Terms</h1><p>Use it <a href="https://example.org/t">fairly</a>.</p>',
    },
    privacy: { title: 'Privacy notice', updated: '2026-09-01', html: '<p>No data leaves.</p>' },
    license: { title: 'MIT License', updated: null, html: '<p>Permission is hereby granted.</p>' },
    ...overrides,
  };
}
