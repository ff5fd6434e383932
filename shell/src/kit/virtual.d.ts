declare module 'virtual:kit-icons' {
  const shapes: Record<string, [string, Record<string, string | number>][]>;
  export default shapes;
}
