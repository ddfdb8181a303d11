package corvane.tamberly.fm;

/** A field object of the forms library (stand-in). */
public class NumericField extends Field {
  public NumericField(FieldContainer container, int fldId) {
    super(container, fldId);
  }
}
