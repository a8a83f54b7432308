// The feedback request: its id, the sender's platform, the image checks and
// the POST to the maker's API server with its receipt check.
import { apiBase } from '../boot/addresses'

export type FeedbackCategory = 'bug' | 'suggestion'
export type FeedbackSource = 'desktop' | 'tracker'
export type FeedbackPlatform = 'macos' | 'windows' | 'linux'

export interface FeedbackImage {
  name: string
  mime_type: string
  data: string
}

export interface FeedbackBody {
  id: string
  category: FeedbackCategory
  description: string
  contact: string
  app_version: string
  platform: FeedbackPlatform
  source: FeedbackSource
  images: Array<{ mime_type: string; data: string }>
}

export const FEEDBACK_PATH = '/api/v1/feedback'
export const MAX_IMAGES = 2
export const MAX_IMAGE_BYTES = 2_097_152
export const MAX_DESCRIPTION = 5000
export const MAX_CONTACT = 200
export const SEND_TIMEOUT_MS = 60_000
export const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'] as const

export const PLATFORM_LABELS: Record<FeedbackPlatform, string> = { macos: 'macOS', windows: 'Windows', linux: 'Linux' }

// The server's image error codes, shown as the form's own image errors.
export const SERVER_IMAGE_ERRORS: Record<string, string> = {
  FEEDBACK_IMAGES_LIMIT: 'feedback.imageCountError',
  FEEDBACK_IMAGE_TOO_LARGE: 'feedback.imageSizeError',
  FEEDBACK_IMAGE_INVALID: 'feedback.imageTypeError',
}

const VERSION_NIBBLE_MASK = 0x0f
const VERSION_4 = 0x40
const VARIANT_MASK = 0x3f
const VARIANT_RFC4122 = 0x80

// A random version 4 UUID in lower-case hexadecimal, 8-4-4-4-12.
export function newFeedbackId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(16))
  bytes[6] = (bytes[6] & VERSION_NIBBLE_MASK) | VERSION_4
  bytes[8] = (bytes[8] & VARIANT_MASK) | VARIANT_RFC4122
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

export function platformOf(text: string): FeedbackPlatform {
  const lower = text.toLowerCase()
  if (lower.includes('mac')) return 'macos'
  if (lower.includes('win')) return 'windows'
  return 'linux'
}

// The error key that refuses a pick as a whole, or '' when it may be read.
export function checkPick(files: ReadonlyArray<{ size: number; type: string }>, attached: number): string {
  if (attached + files.length > MAX_IMAGES) return 'feedback.imageCountError'
  if (files.some((file) => file.size > MAX_IMAGE_BYTES)) return 'feedback.imageSizeError'
  if (files.some((file) => file.size === 0 || !(IMAGE_TYPES as readonly string[]).includes(file.type)))
    return 'feedback.imageTypeError'
  return ''
}

interface FeedbackReply {
  success?: unknown
  id?: unknown
  error?: unknown
}

// Sends the body and answers the receipt id; fails with the server's error
// text, "Feedback submission failed" or "Invalid feedback receipt".
export async function sendFeedback(body: FeedbackBody, base = apiBase()): Promise<string> {
  const abort = new AbortController()
  const timer = setTimeout(() => abort.abort(), SEND_TIMEOUT_MS)
  try {
    const response = await fetch(base + FEEDBACK_PATH, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal: abort.signal,
    })
    const reply = (await response.json()) as FeedbackReply | null
    if (!response.ok) {
      const error = reply && typeof reply.error === 'string' && reply.error ? reply.error : 'Feedback submission failed'
      throw new Error(error)
    }
    if (!reply || reply.success !== true || reply.id !== body.id) throw new Error('Invalid feedback receipt')
    return reply.id
  } finally {
    clearTimeout(timer)
  }
}
