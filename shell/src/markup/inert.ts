// Nodes for a page are made where making them costs the page nothing. Making or copying a
// line, a polyline, a polygon or a path in a page's own document, or setting its geometry
// there, has the web engine schedule an update of the page's rendering on the display's
// refresh, even for a node that is never shown; the display's frame clock then ticks for some
// twenty refreshes. The same node made in a template's document, which renders nothing, and
// moved into the page is only styled and laid out with the rest.

const inertDocuments = new WeakMap<Document, Document>();

/** The document, rendering nothing, in which nodes for `doc` are made. */
export function inertDocumentFor(doc: Document): Document {
  let inert = inertDocuments.get(doc);
  if (!inert) {
    inert = doc.createElement('template').content.ownerDocument ?? doc;
    inertDocuments.set(doc, inert);
  }
  return inert;
}

/** A copy of `node` that belongs to `doc`, made in its inert document and moved over. */
export function copyFor<T extends Node>(doc: Document, node: T, deep = true): T {
  return doc.adoptNode(inertDocumentFor(doc).importNode(node, deep)) as T;
}
