// Whether this page refused part of a book by the section bounds since it started. Such a book inflated a section
// far past what reading needs before it was refused, so the host replaces the page's web process with a fresh one
// once the window closes (the page says so in its answer to the host's save request).
let refused = false;

export function noteBoundRefusal(): void {
  refused = true;
}

export function boundRefusalSeen(): boolean {
  return refused;
}
