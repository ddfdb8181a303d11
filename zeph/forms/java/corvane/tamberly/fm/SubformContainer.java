package corvane.tamberly.fm;

/** The subforms of a subform holder field (stand-in). */
public abstract class SubformContainer {
  protected FieldContainer cont_d;
  protected int fldNum_d;

  protected SubformContainer(FieldContainer container, int fldNum) {
    cont_d = container;
    fldNum_d = fldNum;
  }

  protected void ensureSelected(int sfNum) {}
}
